/*
 * Builds a window's components from JSON in phases that must keep their order. readForm() hands
 * the work to a FormReader, whose read() fills two lists while it creates components: one of
 * components for the loaded steps, one of references to resolve. The later phases run from these
 * lists once the whole document has been walked. Failures travel as exceptions to readForm(),
 * which does the cleaning up.
 */
#include "ui/FormReader.h"

#include <cmath>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "ui/Form.h"

namespace firma::ui {
namespace {

FormReadObserver* g_observer = nullptr;

// Holds copies of the names, since the JSON values they come from are gone by the time the
// reference is resolved.
struct PendingReference {
    TComponent* component;
    std::string property;
    std::string target;
};

std::string describe(const TComponent& component, std::string_view property) {
    return component.name() + "." + std::string(property);
}

// Serves one reading: the lists are never cleared, so a second read() would resolve and load the
// first one's entries again.
class FormReader {
public:
    FormReader(TCustomForm& form, const ComponentRegistry& registry, FormReadObserver* observer)
        : m_form(form), m_registry(registry), m_observer(observer) {}

    void read(const QByteArray& document, int pixelsPerInch) {
        QJsonParseError error{};
        QJsonDocument doc = QJsonDocument::fromJson(document, &error);
        // A parse failure gives a null document; a top-level array parses well and is refused by
        // the second test.
        if (doc.isNull() || !doc.isObject()) {
            throw EReadError("Stream read error: " + error.errorString().toStdString());
        }
        QJsonObject root = doc.object();
        std::string className = root.value(QLatin1String("class")).toString().toStdString();
        if (className != m_form.className()) {
            throw EReadError("Resource " + std::string(m_form.className()) + " not found");
        }
        m_form.setName(root.value(QLatin1String("object")).toString().toStdString());
        m_form.beginLoading();
        m_order.push_back(&m_form);
        readProperties(m_form, root.value(QLatin1String("properties")));

        // A missing list reads as an empty array, which gives a window without components.
        for (const QJsonValue& item : root.value(QLatin1String("components")).toArray()) {
            QJsonObject entry = item.toObject();
            std::string kind = entry.value(QLatin1String("class")).toString().toStdString();
            std::string name = entry.value(QLatin1String("object")).toString().toStdString();
            TComponent* component = m_registry.create(kind, m_form);
            if (component == nullptr) {
                throw EReadError("Class " + kind + " not found");
            }
            component->setName(name);
            // Must come before the properties: setters may test isLoading(), as
            // TLabel::adjustSize() does to put off its sizing.
            component->beginLoading();
            m_order.push_back(component);
            if (m_observer != nullptr) {
                m_observer->created(*component);
            }
            readProperties(*component, entry.value(QLatin1String("properties")));
        }

        // Waiting until every component exists lets a reference name one that is declared later in
        // the document.
        for (const PendingReference& ref : m_references) {
            TComponent* target = m_form.findComponent(ref.target);
            if (target == nullptr || !ref.component->setStoredReference(ref.property, target)) {
                throw EReadError("Invalid property value: " + describe(*ref.component, ref.property) +
                                 " = " + ref.target);
            }
            if (m_observer != nullptr) {
                m_observer->referenceResolved(*ref.component, ref.property, *target);
            }
        }

        // Scaling before the loaded steps means that a size taken there, such as a label's from
        // its font, is not scaled a second time.
        int measured = m_form.scaleToScreen(pixelsPerInch > 0 ? pixelsPerInch
                                                              : TCustomForm::screenPixelsPerInch());
        if (m_observer != nullptr) {
            m_observer->scaled(m_form, measured);
        }
        m_form.applyTabOrder();

        for (TComponent* component : m_order) {
            if (m_observer != nullptr) {
                m_observer->loading(*component);
            }
            component->loaded();
        }
        // Comes last because loaded steps can still resize controls.
        m_form.updateScrollRange();
    }

private:
    void readProperties(TComponent& component, const QJsonValue& list) {
        for (const QJsonValue& pairValue : list.toArray()) {
            QJsonArray pair = pairValue.toArray();
            // An entry that is not an array reads as an empty one, so the size test refuses it
            // too.
            if (pair.size() != 2 || !pair.at(0).isString()) {
                throw EReadError("Stream read error in " + component.name());
            }
            std::string name = pair.at(0).toString().toStdString();
            QJsonValue value = pair.at(1);
            // An object without "ref" falls through to the error at the end of the chain. For a
            // reference, whether the property exists is first tested when setStoredReference()
            // runs.
            if (value.isObject() && value.toObject().contains(QLatin1String("ref"))) {
                m_references.push_back(
                    {&component, name,
                     value.toObject().value(QLatin1String("ref")).toString().toStdString()});
                continue;
            }
            StoredValue stored;
            if (value.isBool()) {
                stored = value.toBool();
            } else if (value.isDouble()) {
                // Numbers of a description are whole and 32-bit, as the properties they set.
                const double d = value.toDouble();
                // The range is tested before the cast, which would be undefined for a value that
                // does not fit, and in negated form so that NaN fails too. 192 passes; 96.5 is
                // refused because its floor is 96; 2147483648 is one too large.
                if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::floor(d)) {
                    throw EReadError("Invalid property value: " + describe(component, name));
                }
                stored = static_cast<std::int64_t>(d);
            } else if (value.isString()) {
                stored = value.toString().toStdString();
            } else {
                throw EReadError("Invalid property value: " + describe(component, name));
            }
            if (!component.setStoredProperty(name, stored)) {
                throw EReadError("Error reading " + describe(component, name) + ": Property " +
                                 name + " does not exist");
            }
            if (m_observer != nullptr) {
                m_observer->propertySet(component, name);
            }
        }
    }

    TCustomForm& m_form;
    const ComponentRegistry& m_registry;
    FormReadObserver* m_observer;
    std::vector<TComponent*> m_order;
    std::vector<PendingReference> m_references;
};

}  // namespace

void ComponentRegistry::add(std::string kind, Factory factory) {
    // Adding a kind again replaces its earlier maker.
    m_factories[std::move(kind)] = std::move(factory);
}

TComponent* ComponentRegistry::create(std::string_view kind, TCustomForm& owner) const {
    auto it = m_factories.find(kind);
    return it == m_factories.end() ? nullptr : it->second(owner);
}

void setFormReadObserver(FormReadObserver* observer) {
    g_observer = observer;
}

FormReadObserver* formReadObserver() {
    return g_observer;
}

void readForm(TCustomForm& form, const QByteArray& document, const ComponentRegistry& registry,
              int pixelsPerInch) {
    // The observer is fetched once, so one set during a reading counts from the next.
    FormReader reader(form, registry, g_observer);
    try {
        reader.read(document, pixelsPerInch);
    } catch (...) {
        // The window itself survives, without its components. The reader's lists then hold
        // dangling pointers, so nothing may use them after this.
        form.destroyAll();
        throw;
    }
}

}  // namespace firma::ui
