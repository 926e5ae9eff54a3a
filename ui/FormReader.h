// Reading a window from its stored description.
//
// The description is a JSON document of this shape:
//   { "object": "Form1", "class": "TForm1",
//     "properties": [ ["Left", 192], ["Caption", "Form1"], ["Font.Style", "[fsBold]"], ... ],
//     "components": [ { "object": "Label1", "class": "TLabel", "properties": [ ... ] }, ... ] }
// Properties are ordered name/value pairs; a value is a string, an integer, a boolean, or
// {"ref": "Name"} for a reference to another component by name.
//
// readForm() reads it in one pass, in stored order: the window's own properties, then each
// component (created with the window as owner, the controls also on its client surface, named,
// then its properties). A reference is only recorded when read; after the last component all
// recorded references are resolved together in reading order. Then the window scales itself
// (text-height rule), the tab order is set, and the loaded steps run: the window, then the
// components in stored order. If anything fails, the components made so far are destroyed
// (controls last to first, then the others last to first) and the error is passed on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <QByteArray>

#include "data/Component.h"
#include "data/Errors.h"

namespace firma::ui {

class TCustomForm;

FIRMA_DECLARE_ERROR(EReadError, Exception)

// Told of each step of reading, for tests and diagnostics.
class FormReadObserver {
public:
    virtual ~FormReadObserver() = default;
    virtual void created(TComponent& component) { (void)component; }
    virtual void propertySet(TComponent& component, std::string_view name) {
        (void)component;
        (void)name;
    }
    virtual void referenceResolved(TComponent& component, std::string_view name,
                                   TComponent& target) {
        (void)component;
        (void)name;
        (void)target;
    }
    virtual void scaled(TCustomForm& form, int measuredTextHeight) {
        (void)form;
        (void)measuredTextHeight;
    }
    virtual void loading(TComponent& component) { (void)component; }
};

// The kinds a description may name, each with its maker.
class ComponentRegistry {
public:
    using Factory = std::function<TComponent*(TCustomForm& owner)>;
    void add(std::string kind, Factory factory);
    // Makes a component of `kind` owned by `owner`; nullptr for an unknown kind.
    TComponent* create(std::string_view kind, TCustomForm& owner) const;

private:
    std::map<std::string, Factory, std::less<>> m_factories;
};

// The observer told of every reading (nullptr for none); tests set it.
void setFormReadObserver(FormReadObserver* observer);
FormReadObserver* formReadObserver();

// Reads `document` into `form`, scaling for a screen of `pixelsPerInch` (0: the primary
// screen's). Throws EReadError for a malformed description, and passes on whatever a loaded
// step throws.
void readForm(TCustomForm& form, const QByteArray& document, const ComponentRegistry& registry,
              int pixelsPerInch = 0);

}  // namespace firma::ui
