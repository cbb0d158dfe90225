// TDataNode: one node of the settings tree, a named text value with ordered children.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace courlane {

// A duplicate name among siblings (create or rename).
class EStringListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDataNode {
public:
    // A root when parent is null; otherwise the new child is owned by parent.
    // Throws EStringListError when parent already holds the name.
    TDataNode(TDataNode* parent, const std::string& name, const std::string& value);
    // Destroys the subtree (without recursion, however deep), then leaves the
    // parent's children.
    ~TDataNode();
    TDataNode(const TDataNode&) = delete;
    TDataNode& operator=(const TDataNode&) = delete;

    TDataNode* Parent() const { return parent_; }
    char Separator() const { return separator_; }
    const std::string& Name() const { return name_; }
    // Rename; throws EStringListError when a sibling (or the node itself in
    // another letter case) holds the new name.
    void SetName(const std::string& name);
    const std::string& Value() const { return value_; }
    void SetValue(const std::string& value) { value_ = value; }
    int32_t Tag() const { return tag_; }
    void SetTag(int32_t tag) { tag_ = tag; }

    int Count() const;
    // Index 0 to Count()-1 in name order, found in logarithmic time; throws
    // std::out_of_range otherwise.
    TDataNode* GetChild(int index) const;
    const std::string& GetChildName(int index) const;
    void Clear();

    TDataNode* ResolvePath(const std::string& path, bool createMissing);
    TDataNode* FindNode(const std::string& path) const;
    std::string ReadValue(const std::string& path) const;
    void WriteValue(const std::string& path, const std::string& value);

private:
    // The children ordered by name, with logarithmic insertion, lookup and indexing.
    struct TChildren;

    // Inserts child in name order; throws EStringListError on a duplicate name.
    void AddChild(TDataNode* child);
    // Drops child from children_ without destroying it.
    void RemoveChild(TDataNode* child);
    // The child with that name (any letter case), or null.
    TDataNode* FindChild(std::string_view name) const;
    // Moves every child pointer to out and leaves this node without children.
    void TakeChildren(std::vector<TDataNode*>& out);

    TDataNode* parent_;                    // owner, or null for a root
    char separator_ = '.';                 // path separator, copied from the parent
    std::string name_;                     // as first spelled
    std::string value_;                    // free text
    int32_t tag_ = 0;                      // caller's use
    std::unique_ptr<TChildren> children_;  // owned, by CompareText of names; null when none
};

}  // namespace courlane
