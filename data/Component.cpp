/*
 * Keeps the ownership tree of components and the notices they send each other on destruction, and
 * supplies the text and value helpers for stored properties. An owner holds plain pointers in
 * m_components and deletes them; a child's destructor takes itself off that list. m_freeNotifies
 * is kept symmetric: when one component is on another's list, the other is on its list too, so
 * whichever dies first can remove itself from the survivor.
 */
#include "data/Component.h"

#include <algorithm>

namespace firma {

namespace {

// Reads one UTF-8 code point from `s` at `i` (advancing i); a malformed byte reads as itself.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80 || i + 1 >= s.size()) {
        ++i;
        return b0;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // Only two-byte sequences are decoded, which covers the Cyrillic letters foldCase() handles.
    // Bytes of longer sequences come out one by one and are not folded, so such characters match
    // only when identical.
    if ((b0 & 0xE0) == 0xC0 && (b1 & 0xC0) == 0x80) {
        i += 2;
        return (char32_t(b0 & 0x1F) << 6) | char32_t(b1 & 0x3F);
    }
    ++i;
    return b0;
}

// Upper case of ASCII and Cyrillic letters; everything else unchanged.
char32_t foldCase(char32_t c) {
    if (c >= U'a' && c <= U'z') {
        return c - 0x20;
    }
    if (c >= 0x0430 && c <= 0x044F) {  // а..я
        return c - 0x20;
    }
    // These letters lie 0x50 above their capitals, not 0x20: U+0451 becomes U+0401.
    if (c >= 0x0450 && c <= 0x045F) {  // ѐ..џ
        return c - 0x50;
    }
    return c;
}

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j))) {
            return false;
        }
    }
    // Both texts must be used up, so a mere prefix is not equal; two empty texts are.
    return i == a.size() && j == b.size();
}

// On a type mismatch `out` keeps its old value, as in the two functions below, so a caller can
// preset a default.
bool storedString(const StoredValue& v, std::string* out) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        *out = *s;
        return true;
    }
    return false;
}

bool storedInt(const StoredValue& v, std::int64_t* out) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        *out = *n;
        return true;
    }
    return false;
}

bool storedBool(const StoredValue& v, bool* out) {
    if (const auto* b = std::get_if<bool>(&v)) {
        *out = *b;
        return true;
    }
    return false;
}

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) {
        owner->insertComponent(this);
    }
}

TComponent::~TComponent() {
    m_destroying = true;
    destroyComponents();
    // Tell everyone who asked about us; they drop their pointers.
    const auto holders = std::move(m_freeNotifies);
    m_freeNotifies.clear();
    // The loop runs over the moved-out list, so a handler that calls removeFreeNotification() on
    // this component cannot disturb it. This component leaves the holder's list before the call,
    // so the holder will not reach for it later.
    for (TComponent* holder : holders) {
        auto& list = holder->m_freeNotifies;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        holder->notification(this);
    }
    if (m_owner != nullptr) {
        m_owner->removeComponent(this);
    }
}

void TComponent::destroyComponents() {
    while (!m_components.empty()) {
        TComponent* last = m_components.back();
        // The child's destructor removes it from m_components.
        delete last;
    }
}

void TComponent::insertComponent(TComponent* child) {
    m_components.push_back(child);
    child->m_owner = this;
}

void TComponent::removeComponent(TComponent* child) {
    m_components.erase(std::remove(m_components.begin(), m_components.end(), child),
                       m_components.end());
    child->m_owner = nullptr;
    // The child is already in its base destructor here, so a handler may compare the pointer but
    // not use the child's derived part. If the owner is in its own base destructor too, the call
    // reaches the empty base version.
    notification(child);
}

TComponent* TComponent::findComponent(std::string_view name) const {
    // Unnamed components have an empty name and would otherwise match.
    if (name.empty()) {
        return nullptr;
    }
    for (TComponent* c : m_components) {
        if (sameText(c->name(), name)) {
            return c;
        }
    }
    return nullptr;
}

void TComponent::loaded() {
    m_loading = false;
}

bool TComponent::setStoredProperty(std::string_view name, const StoredValue& value) {
    if (sameText(name, "Name")) {
        std::string s;
        if (storedString(value, &s)) {
            setName(std::move(s));
            return true;
        }
        return false;
    }
    if (sameText(name, "Tag")) {
        return storedInt(value, &m_tag);
    }
    return false;
}

bool TComponent::setStoredReference(std::string_view name, TComponent* target) {
    (void)name;
    (void)target;
    return false;
}

void TComponent::freeNotification(TComponent* holder) {
    if (holder == nullptr || holder == this) {
        return;
    }
    if (std::find(m_freeNotifies.begin(), m_freeNotifies.end(), holder) == m_freeNotifies.end()) {
        m_freeNotifies.push_back(holder);
    }
    // The entry in the other direction lets a holder that dies first remove itself here. It also
    // means notification() can arrive for a component that merely holds this one, so overrides
    // must check which pointer they get.
    auto& back = holder->m_freeNotifies;
    if (std::find(back.begin(), back.end(), this) == back.end()) {
        back.push_back(this);
    }
}

void TComponent::removeFreeNotification(TComponent* holder) {
    if (holder == nullptr) {
        return;
    }
    m_freeNotifies.erase(std::remove(m_freeNotifies.begin(), m_freeNotifies.end(), holder),
                         m_freeNotifies.end());
    auto& back = holder->m_freeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

}  // namespace firma
