#include "data_node.h"

#include <algorithm>

#include "text_util.h"

namespace courlane {

namespace {

// First child whose name is not below name (children are sorted by CompareText).
std::vector<TDataNode*>::const_iterator LowerBound(const std::vector<TDataNode*>& children,
                                                   const std::string& name) {
    return std::lower_bound(children.begin(), children.end(), name,
                            [](const TDataNode* node, const std::string& n) {
                                return CompareText(node->Name(), n) < 0;
                            });
}

std::string Format(const char* pattern, const std::string& name) {
    std::string text(pattern);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

}  // namespace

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
    const auto at = LowerBound(children_, child->name_);
    if (at != children_.end() && CompareText((*at)->name_, child->name_) == 0) {
        throw EStringListError(Format("L'élément %s existe déja sur la branche.", child->name_));
    }
    children_.insert(at, child);
}

void TDataNode::RemoveChild(TDataNode* child) {
    // Found by its name, as names are unique among siblings.
    const auto at = LowerBound(children_, child->name_);
    if (at != children_.end() && *at == child)
        children_.erase(at);
}

TDataNode* TDataNode::FindChild(const std::string& name) const {
    const auto at = LowerBound(children_, name);
    if (at != children_.end() && CompareText((*at)->name_, name) == 0)
        return *at;
    return nullptr;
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
    parent_->children_.insert(LowerBound(parent_->children_, name_), this);
}

int TDataNode::Count() const {
    return static_cast<int>(children_.size());
}

TDataNode* TDataNode::GetChild(int index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return children_[static_cast<size_t>(index)];
}

const std::string& TDataNode::GetChildName(int index) const {
    return GetChild(index)->name_;
}

void TDataNode::Clear() {
    // Each child leaves children_ from its own destructor.
    while (!children_.empty())
        delete children_.back();
}

TDataNode* TDataNode::ResolvePath(const std::string& path, bool createMissing) {
    TDataNode* node = this;
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find(node->separator_, start);
        const std::string head =
            path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        TDataNode* child = node->FindChild(head);
        if (child == nullptr) {
            if (!createMissing)
                return nullptr;
            child = new TDataNode(node, head, std::string());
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
