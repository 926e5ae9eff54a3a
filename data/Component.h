// TComponent: the base of every component that a stored window description declares (tables,
// data sources; the window's own components derive from it too).
//
// Ownership: a component made with an owner is owned by it. The owner destroys its components
// when it is destroyed, last-created first. Destroying an owned component earlier removes it from
// its owner's list. Components are not copyable.
//
// Loading: the form loader creates each component with its owner, calls beginLoading(), sets the
// stored properties with setStoredProperty() in stored order, resolves references by name after
// the last component with setStoredReference(), and finally calls loaded() on each component in
// stored order. While the loading flag is set, a component only remembers what it is given (a
// table remembers `Active` and opens in loaded()).
//
// Destroying: the most derived destructor calls beginDestroy() first, so that the component and
// everything it talks to can see isDestroying() while it tears itself down (a table closes
// without its close events).
//
// References between components that do not own each other: a component that holds a pointer to
// another calls other->freeNotification(this); when `other` is destroyed, notification(other)
// is called on the holder, which must then drop its pointer.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace firma {

// A stored property's value as the form loader reads it: a string (or an identifier such as an
// enumeration name), an integer, or a boolean.
using StoredValue = std::variant<std::string, std::int64_t, bool>;

class TComponent {
  public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    TComponent* owner() const { return m_owner; }
    // Owned components in creation order.
    const std::vector<TComponent*>& components() const { return m_components; }
    // An owned component by name, letter case ignored; nullptr when there is none.
    TComponent* findComponent(std::string_view name) const;

    bool isLoading() const { return m_loading; }
    bool isDestroying() const { return m_destroying; }

    // Sets the loading flag; the form loader calls it right after creating the component.
    void beginLoading() { m_loading = true; }
    // The loaded step: clears the loading flag. Overrides call the base first, then apply what
    // they remembered while loading. May throw (a table that cannot open).
    virtual void loaded();

    // The form loader's setters. They return false for a property the kind does not have.
    // The base knows "Name" (string) and "Tag" (integer).
    virtual bool setStoredProperty(std::string_view name, const StoredValue& value);
    virtual bool setStoredReference(std::string_view name, TComponent* target);

    std::int64_t tag() const { return m_tag; }

    // Asks to be told (notification(this)) when `this` is destroyed; removeFreeNotification
    // withdraws the request. Both sides are cleaned up automatically on destruction.
    void freeNotification(TComponent* holder);
    void removeFreeNotification(TComponent* holder);

  protected:
    // Called when a component this one asked about (or owns) is being destroyed.
    virtual void notification(TComponent* component) { (void)component; }

    // Sets the destroying flag; the most derived destructor calls it first.
    void beginDestroy() { m_destroying = true; }
    // Destroys the owned components now, last-created first (the base destructor does it too,
    // but by then the derived parts of this owner are gone).
    void destroyComponents();

  private:
    void insertComponent(TComponent* child);
    void removeComponent(TComponent* child);

    std::string m_name;
    TComponent* m_owner = nullptr;
    std::vector<TComponent*> m_components;
    std::vector<TComponent*> m_freeNotifies;
    std::int64_t m_tag = 0;
    bool m_loading = false;
    bool m_destroying = false;
};

// Helpers for setStoredProperty overrides: the value as that type; false when the value holds
// another type.
bool storedString(const StoredValue& v, std::string* out);
bool storedInt(const StoredValue& v, std::int64_t* out);
bool storedBool(const StoredValue& v, bool* out);

// Equal when letter case is ignored: ASCII and Cyrillic letters of UTF-8 text (names of
// components, fields, databases).
bool sameText(std::string_view a, std::string_view b);

}  // namespace firma
