/*
 * Checks TDataNode, a tree of named string values reached by dotted paths. Reads never create
 * nodes, while writes create each missing one. Names match without regard to letter case and keep
 * their first spelling, and children stay sorted by name. A node built with a parent is linked
 * into it and refused if the name is taken, and deleting a node or calling Clear frees whole
 * subtrees.
 */
#include "data_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace courlane {
namespace {

// Child names by index, in the order the node keeps them.
std::vector<std::string> ChildNames(const TDataNode& node) {
    std::vector<std::string> names;
    for (int i = 0; i < node.Count(); ++i)
        names.push_back(node.GetChildName(i));
    return names;
}

// A read of a missing path gives the empty string and adds no node.
TEST(DataNode, ReadingAMissingPathCreatesNothing) {
    TDataNode root(nullptr, "Courlane", "https://courlane.example.org/");
    EXPECT_EQ(root.ReadValue("Server.TX.Addr"), "");
    EXPECT_EQ(root.FindNode("Server"), nullptr);
    EXPECT_EQ(root.Count(), 0);
}

// Writing A.B.C makes A and B with empty values on the way. FindNode resolves a path relative to
// the node it is called on, so a's B.C is root's A.B.C.
TEST(DataNode, WriteCreatesTheNodesAlongThePath) {
    TDataNode root(nullptr, "", "");
    root.WriteValue("A.B.C", "x");
    ASSERT_EQ(root.Count(), 1);
    TDataNode* a = root.FindNode("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Value(), "");
    EXPECT_EQ(a->Parent(), &root);
    EXPECT_EQ(root.ReadValue("A.B"), "");
    EXPECT_EQ(root.ReadValue("A.B.C"), "x");
    EXPECT_EQ(a->FindNode("B.C"), root.FindNode("A.B.C"));
    EXPECT_EQ(root.FindNode("A.B.C")->Tag(), 0);
    EXPECT_EQ(root.FindNode("A.B.C")->Separator(), '.');
}

// The upper-case write finds the lower-case nodes instead of adding siblings, which leaves one
// branch with the first spellings and the last value.
TEST(DataNode, LookupsIgnoreLetterCaseAndKeepTheFirstSpelling) {
    TDataNode root(nullptr, "", "");
    root.WriteValue("server.listen.addr", "1");
    EXPECT_EQ(root.ReadValue("Server.Listen.Addr"), "1");
    root.WriteValue("SERVER.LISTEN.ADDR", "2");
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.FindNode("Server")->Count(), 1);
    EXPECT_EQ(root.GetChildName(0), "server");
    EXPECT_EQ(root.FindNode("Server.Listen")->Name(), "listen");
    EXPECT_EQ(root.FindNode("Server.Listen.ADDR")->Name(), "addr");
    EXPECT_EQ(root.ReadValue("server.listen.addr"), "2");
}

// The third list expects A, a1, b, Z, so letters compare without case; '_x' then comes after 'Z',
// and the escaped name comes last.
TEST(DataNode, ChildrenEnumerateInNameOrder) {
    const std::vector<std::vector<std::string>> added = {
        {"TX", "Listen", "DirectTunnellingMode", "ModeTunnelling"},
        {"SMTP", "StatMail", "Port", "StatTOL"},
        {"b", "A", "_x", "\xc3\xa9t\xc3\xa9", "a1", "Z"},
    };
    const std::vector<std::vector<std::string>> expected = {
        {"DirectTunnellingMode", "Listen", "ModeTunnelling", "TX"},
        {"Port", "SMTP", "StatMail", "StatTOL"},
        {"A", "a1", "b", "Z", "_x", "\xc3\xa9t\xc3\xa9"},
    };
    for (size_t i = 0; i < added.size(); ++i) {
        TDataNode root(nullptr, "", "");
        for (const auto& name : added[i])
            new TDataNode(&root, name, "v");
        EXPECT_EQ(ChildNames(root), expected[i]);
    }
}

// An empty path names the node itself for WriteValue only. ReadValue and FindNode look for a child
// named with the empty string, and between or around dots that is an ordinary segment.
TEST(DataNode, EmptySegmentsAreNamesLikeAnyOther) {
    TDataNode root(nullptr, "", "");
    root.WriteValue("", "own");
    EXPECT_EQ(root.Value(), "own");
    EXPECT_EQ(root.Count(), 0);
    EXPECT_EQ(root.ReadValue(""), "");
    EXPECT_EQ(root.FindNode(""), nullptr);

    root.WriteValue("A..B", "b");
    TDataNode* empty = root.FindNode("A.");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Name(), "");
    EXPECT_EQ(empty->Parent(), root.FindNode("A"));
    EXPECT_EQ(empty->ReadValue("B"), "b");
    EXPECT_EQ(root.ReadValue("A..B"), "b");

    root.WriteValue(".", "e");  // a child named "" holding a child named ""
    ASSERT_NE(root.FindNode(""), nullptr);
    // That child was made only on the way to its own child, so its value is empty.
    EXPECT_EQ(root.ReadValue(""), "");
    EXPECT_EQ(root.FindNode("")->ReadValue(""), "e");
    EXPECT_EQ(root.Value(), "own");
}

// A name that differs only in case makes the constructor throw, and the first child keeps its
// place and value.
TEST(DataNode, DuplicateChildIsRefusedWithItsMessage) {
    TDataNode root(nullptr, "", "");
    TDataNode* port = new TDataNode(&root, "Port", "25");
    try {
        new TDataNode(&root, "PORT", "x");
        FAIL() << "duplicate accepted";
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "L'\xc3\xa9l\xc3\xa9ment PORT existe d\xc3\xa9ja sur la branche.");
    }
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.GetChild(0), port);
    EXPECT_EQ(port->Value(), "25");
}

// SetName compares without case against the parent's children, the node itself included, so even
// renaming Port to Port throws. A refused rename changes nothing, and an accepted one moves the
// node to its sorted place.
TEST(DataNode, RenameRefusesTakenNamesAndMovesOtherwise) {
    TDataNode root(nullptr, "", "");
    TDataNode* smtp = new TDataNode(&root, "SMTP", "s");
    TDataNode* port = new TDataNode(&root, "Port", "p");
    new TDataNode(&root, "StatMail", "m");
    const std::vector<std::string> before = ChildNames(root);

    for (const std::string taken : {"PORT", "Port", "smtp"}) {
        try {
            port->SetName(taken);
            FAIL() << "rename to " << taken << " accepted";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.what(), "Impossible de renommer; l'\xc3\xa9l\xc3\xa9ment " + taken +
                                    " existe d\xc3\xa9j\xc3\xa0.");
        }
        EXPECT_EQ(port->Name(), "Port");
        EXPECT_EQ(ChildNames(root), before);
    }

    port->SetName("Zport");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"SMTP", "StatMail", "Zport"}));
    EXPECT_EQ(root.FindNode("zport"), port);
    EXPECT_EQ(root.FindNode("Port"), nullptr);
    smtp->SetName("A");
    EXPECT_EQ(root.GetChild(0), smtp);

    root.SetName("anything");  // a root has no siblings to clash with
    EXPECT_EQ(root.Name(), "anything");
}

// Deleting a node unlinks it from its parent and frees its subtree, so the count drops at once and
// the name may be taken again in any case.
TEST(DataNode, DestroyingANodeRemovesItsSubtreeFromTheParent) {
    TDataNode root(nullptr, "", "");
    root.WriteValue("RAS.Provider.A.Port", "25");
    root.WriteValue("RAS.Provider.B.Port", "26");
    root.WriteValue("RAS.Provider.C", "c");
    TDataNode* provider = root.FindNode("RAS.Provider");
    ASSERT_EQ(provider->Count(), 3);

    delete root.FindNode("RAS.Provider.B");
    EXPECT_EQ(provider->Count(), 2);
    EXPECT_EQ(ChildNames(*provider), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(root.FindNode("RAS.Provider.B.Port"), nullptr);
    EXPECT_EQ(root.ReadValue("RAS.Provider.A.Port"), "25");
    // The freed name can be taken again.
    new TDataNode(provider, "b", "new");
    EXPECT_EQ(root.ReadValue("RAS.Provider.B"), "new");

    root.Clear();
    EXPECT_EQ(root.Count(), 0);
    EXPECT_EQ(root.FindNode("RAS"), nullptr);
}

// Both index 1 of a one-child list and index -1 throw std::out_of_range.
TEST(DataNode, ChildIndexOutsideTheListThrows) {
    TDataNode root(nullptr, "", "");
    root.WriteValue("A", "1");
    EXPECT_THROW(root.GetChild(1), std::out_of_range);
    EXPECT_THROW(root.GetChild(-1), std::out_of_range);
    EXPECT_THROW(root.GetChildName(1), std::out_of_range);
}

}  // namespace
}  // namespace courlane
