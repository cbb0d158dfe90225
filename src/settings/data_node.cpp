#include "data_node.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "text_util.h"

namespace courlane {

namespace {

// Orders names as CompareText does: ASCII letters folded.
struct TNameLess {
    bool operator()(std::string_view a, std::string_view b) const { return CompareText(a, b) < 0; }
};

std::string Format(const char* pattern, const std::string& name) {
    std::string text(pattern);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

}  // namespace

// A balanced tree keyed by a view of each child's own name, which lives as long as
// the entry (a rename takes the entry out first); each subtree knows its size, so
// the child at an index is found in logarithmic time too.
struct TDataNode::TChildren
    : __gnu_pbds::tree<std::string_view, TDataNode*, TNameLess, __gnu_pbds::rb_tree_tag,
                       __gnu_pbds::tree_order_statistics_node_update> {};

TDataNode::TDataNode(TDataNode* parent, const std::string& name, const std::string& value)
    : parent_(parent), name_(name), value_(value) {
    if (parent_ == nullptr)
        return;
    separator_ = parent_->separator_;
    parent_->AddChild(this);
}

TDataNode::~TDataNode() {
    Clear();
    if (parent_ != nullptr)
        parent_->RemoveChild(this);
}

void TDataNode::AddChild(TDataNode* child) {
    if (!children_)
        children_ = std::make_unique<TChildren>();
    if (!children_->insert({std::string_view(child->name_), child}).second) {
        throw EStringListError(Format("L'élément %s existe déja sur la branche.", child->name_));
    }
}

void TDataNode::RemoveChild(TDataNode* child) {
    // Found by its name, as names are unique among siblings.
    if (!children_)
        return;
    const auto at = children_->find(child->name_);
    if (at != children_->end() && at->second == child)
        children_->erase(at);
}

TDataNode* TDataNode::FindChild(std::string_view name) const {
    if (!children_)
        return nullptr;
    const auto at = children_->find(name);
    return at != children_->end() ? at->second : nullptr;
}

void TDataNode::TakeChildren(std::vector<TDataNode*>& out) {
    if (!children_)
        return;
    for (const auto& entry : *children_)
        out.push_back(entry.second);
    children_.reset();
}

void TDataNode::SetName(const std::string& name) {
    if (parent_ == nullptr) {
        name_ = name;
        return;
    }
    if (parent_->FindChild(name) != nullptr) {
        throw EStringListError(Format("Impossible de renommer; l'élément %s existe déjà.", name));
    }
    parent_->RemoveChild(this);
    name_ = name;
    parent_->children_->insert({std::string_view(name_), this});
}

int TDataNode::Count() const {
    return children_ ? static_cast<int>(children_->size()) : 0;
}

TDataNode* TDataNode::GetChild(int index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return children_->find_by_order(static_cast<size_t>(index))->second;
}

const std::string& TDataNode::GetChildName(int index) const {
    return GetChild(index)->name_;
}

void TDataNode::Clear() {
    // A work list instead of recursion: a key nested a hundred thousand levels deep
    // must not exhaust the stack. Each node is detached before it is deleted, so its
    // destructor has nothing left to do.
    std::vector<TDataNode*> doomed;
    TakeChildren(doomed);
    while (!doomed.empty()) {
        TDataNode* node = doomed.back();
        doomed.pop_back();
        node->TakeChildren(doomed);
        node->parent_ = nullptr;
        delete node;
    }
}

TDataNode* TDataNode::ResolvePath(const std::string& path, bool createMissing) {
    TDataNode* node = this;
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find(node->separator_, start);
        const std::string_view head = std::string_view(path).substr(
            start, sep == std::string::npos ? std::string::npos : sep - start);
        TDataNode* child = node->FindChild(head);
        if (child == nullptr) {
            if (!createMissing)
                return nullptr;
            child = new TDataNode(node, std::string(head), std::string());
        }
        if (sep == std::string::npos)
            return child;
        node = child;
        start = sep + 1;
    }
}

TDataNode* TDataNode::FindNode(const std::string& path) const {
    return const_cast<TDataNode*>(this)->ResolvePath(path, false);
}

std::string TDataNode::ReadValue(const std::string& path) const {
    const TDataNode* node = FindNode(path);
    return node != nullptr ? node->value_ : std::string();
}

void TDataNode::WriteValue(const std::string& path, const std::string& value) {
    if (path.empty()) {
        value_ = value;
        return;
    }
    ResolvePath(path, true)->value_ = value;
}

}  // namespace courlane
