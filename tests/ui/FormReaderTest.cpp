// Reading a window description: the order of creation, properties, references, scaling, loaded
// steps and destruction, shown with stub component kinds that log what happens to them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "data/Errors.h"
#include "ui/Control.h"
#include "ui/Form.h"
#include "ui/FormReader.h"

namespace firma::ui {
namespace {

// Runs readForm on small JSON descriptions and compares what happened with an exact expected list.
// The stub components append to g_log from their loaded steps, setters and destructors, while
// LogObserver appends what the reader reports, so both kinds of line stand in one sequence in the
// order they happened. stubKinds supplies the factories that turn class names into stubs. The
// malformed cases leave the log aside: they compare the error's text and check that the form ends
// up with no components.
std::vector<std::string> g_log;

// QWidget comes first among the bases, so it is built before TControl and destroyed after it.
class StubControl : public QWidget, public TControl {
public:
    StubControl(TComponent* owner, QWidget* parent) : QWidget(parent), TControl(owner) {}
    // The name can still be logged here because the bases are destroyed only after this body ends.
    ~StubControl() override {
        beginDestroy();
        g_log.push_back("destroy " + name());
    }
    QWidget* widget() override { return this; }
    // The base step runs first, so a logged line means that TControl's own step did not throw.
    void loaded() override {
        TControl::loaded();
        g_log.push_back("loaded " + name());
    }
    // Accepts only "Link" and refuses other names by returning false. The target is dereferenced
    // at once, so it must not be null, and its name must already be set.
    bool setStoredReference(std::string_view n, TComponent* target) override {
        if (n != "Link") {
            return false;
        }
        g_log.push_back("link " + name() + " -> " + target->name());
        return true;
    }
};

class StubComponent : public TComponent {
public:
    explicit StubComponent(TComponent* owner) : TComponent(owner) {}
    ~StubComponent() override {
        beginDestroy();
        g_log.push_back("destroy " + name());
    }
    // The line is logged before the throw, so a component whose loaded step fails still shows up
    // as "loaded" in the log.
    void loaded() override {
        TComponent::loaded();
        g_log.push_back("loaded " + name());
        if (m_fail) {
            throw EDatabaseError(name() + ": Cannot open");
        }
    }
    // FailOnLoad arms the throw in loaded(). Value logs the loading state before the conversion,
    // so "value Cmp1 loading=yes" stands ahead of the observer's "set Cmp1.Value"; the number
    // itself is dropped, and only whether it converts counts.
    bool setStoredProperty(std::string_view n, const StoredValue& value) override {
        if (n == "FailOnLoad") {
            return storedBool(value, &m_fail);
        }
        if (n == "Value") {
            std::int64_t v = 0;
            g_log.push_back("value " + name() + " loading=" + (isLoading() ? "yes" : "no"));
            return storedInt(value, &v);
        }
        return TComponent::setStoredProperty(n, value);
    }
    bool setStoredReference(std::string_view n, TComponent* target) override {
        if (n != "Target") {
            return false;
        }
        g_log.push_back("target " + name() + " -> " + target->name());
        return true;
    }

private:
    bool m_fail = false;
};

class TestForm : public TCustomForm {
public:
    TestForm() = default;
    // The owned components go while this object is still a TestForm; after this body, virtual
    // calls would reach only the base class. The form logs nothing about itself, so the
    // destruction lists name components only.
    ~TestForm() override {
        beginDestroy();
        destroyAll();
    }
    // Must equal the "class" entry of the description: the row below that gives TOther is answered
    // with "Resource TTestForm not found".
    const char* className() const override { return "TTestForm"; }
    void loaded() override {
        TCustomForm::loaded();
        g_log.push_back("loaded " + name());
    }
};

// References and loaded steps are not logged here because the stubs and TestForm log those
// themselves; doing both would double the lines.
class LogObserver : public FormReadObserver {
public:
    void created(TComponent& c) override { g_log.push_back("create " + c.name()); }
    void propertySet(TComponent& c, std::string_view n) override {
        g_log.push_back("set " + c.name() + "." + std::string(n));
    }
    void scaled(TCustomForm& form, int measured) override {
        (void)form;
        g_log.push_back("scaled " + std::to_string(measured));
    }
};

// The factories hand back bare pointers that belong to the owner passed in. A control is also
// given the form's client surface as its widget parent, while a plain component has only an owner.
ComponentRegistry stubKinds() {
    ComponentRegistry r;
    r.add("TStubControl", [](TCustomForm& owner) -> TComponent* {
        return new StubControl(&owner, owner.clientSurface());
    });
    r.add("TStubComponent",
          [](TCustomForm& owner) -> TComponent* { return new StubComponent(&owner); });
    return r;
}

// Ctl1 and Cmp1 both refer to Cmp2, which is stored last, so neither reference can be resolved
// when it is read. Link stands between Top and Width to show that a postponed reference does not
// hold up the properties after it. The flag is spliced in as a bare JSON true or false, without
// quotes.
QByteArray description(bool failSecondComponent) {
    std::string fail = failSecondComponent ? "true" : "false";
    std::string text = R"({
      "object": "TestForm1", "class": "TTestForm",
      "properties": [["Left", 10], ["Top", 20], ["Width", 300], ["Height", 200],
                     ["Caption", "Test"], ["Font.Height", -11], ["Font.Name", "MS Sans Serif"],
                     ["PixelsPerInch", 96], ["TextHeight", 13]],
      "components": [
        {"object": "Ctl1", "class": "TStubControl",
         "properties": [["Left", 8], ["Top", 8], ["Link", {"ref": "Cmp2"}], ["Width", 50]]},
        {"object": "Cmp1", "class": "TStubComponent",
         "properties": [["Target", {"ref": "Cmp2"}], ["Value", 1], ["FailOnLoad", )" +
                       fail + R"(]]},
        {"object": "Ctl2", "class": "TStubControl",
         "properties": [["Left", 8], ["Top", 100], ["Width", 120], ["Height", 40]]},
        {"object": "Cmp2", "class": "TStubComponent", "properties": [["Value", 2]]}
      ]})";
    return QByteArray::fromStdString(text);
}

class FormReaderTest : public testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        setFormReadObserver(&observer);
    }
    // The observer is a member of the fixture, so it must be unhooked before the fixture is
    // destroyed.
    void TearDown() override { setFormReadObserver(nullptr); }
    LogObserver observer;
};

TEST_F(FormReaderTest, CreatesInStoredOrderResolvesAfterTheLastThenScalesThenLoads) {
    auto form = std::make_unique<TestForm>();
    readForm(*form, description(false), stubKinds(), 96);
    // There is no "create TestForm1" because the test built the form itself. FailOnLoad gives only
    // a "set" line, as the stub logs nothing for it.
    std::vector<std::string> expected = {
        "set TestForm1.Left", "set TestForm1.Top", "set TestForm1.Width", "set TestForm1.Height",
        "set TestForm1.Caption", "set TestForm1.Font.Height", "set TestForm1.Font.Name",
        "set TestForm1.PixelsPerInch", "set TestForm1.TextHeight",
        "create Ctl1", "set Ctl1.Left", "set Ctl1.Top", "set Ctl1.Width",
        "create Cmp1", "value Cmp1 loading=yes", "set Cmp1.Value", "set Cmp1.FailOnLoad",
        "create Ctl2", "set Ctl2.Left", "set Ctl2.Top", "set Ctl2.Width", "set Ctl2.Height",
        "create Cmp2", "value Cmp2 loading=yes", "set Cmp2.Value",
        // references, in reading order, only after the last component exists
        "link Ctl1 -> Cmp2", "target Cmp1 -> Cmp2",
        "scaled 13",
        "loaded TestForm1", "loaded Ctl1", "loaded Cmp1", "loaded Ctl2", "loaded Cmp2"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(form->storedBounds(), QRect(10, 20, 300, 200));
    EXPECT_EQ(form->windowTitle(), "Test");
    EXPECT_FALSE(form->isLoading());

    // Emptied so that only the lines from the form's destruction remain to compare.
    g_log.clear();
    form.reset();
    // Controls last to first, then the other components last to first.
    EXPECT_EQ(g_log, (std::vector<std::string>{"destroy Ctl2", "destroy Ctl1", "destroy Cmp2",
                                               "destroy Cmp1"}));
}

TEST_F(FormReaderTest, AFailingLoadedStepStopsTheRestAndDestroysEverything) {
    auto form = std::make_unique<TestForm>();
    try {
        readForm(*form, description(true), stubKinds(), 96);
        FAIL() << "readForm passed the failure by";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Cmp1: Cannot open");
    }
    // Seven entries are three loaded steps, the last being the one that throws, plus four
    // destructions. Ctl2 and Cmp2 never reach their loaded step but are destroyed all the same.
    std::vector<std::string> tail(g_log.end() - 7, g_log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"loaded TestForm1", "loaded Ctl1", "loaded Cmp1",
                                              "destroy Ctl2", "destroy Ctl1", "destroy Cmp2",
                                              "destroy Cmp1"}));
    // The form object is still alive here, so the destructions above came from readForm and not
    // from the form's destructor.
    EXPECT_TRUE(form->components().empty());
}

TEST_F(FormReaderTest, MalformedDescriptionsAreReadErrors) {
    struct Case {
        const char* name;
        const char* json;
        const char* message;
    };
    // A value of the wrong type gives the same message as an unknown property, while a number that
    // is too large or has a fraction is reported as an invalid value.
    const Case cases[] = {
        {"unknown property",
         R"({"object":"F","class":"TTestForm","properties":[["Bogus",1]],"components":[]})",
         "Error reading F.Bogus: Property Bogus does not exist"},
        {"unknown class",
         R"({"object":"F","class":"TTestForm","properties":[],
             "components":[{"object":"X","class":"TNothing","properties":[]}]})",
         "Class TNothing not found"},
        {"reference to nothing",
         R"({"object":"F","class":"TTestForm","properties":[],
             "components":[{"object":"X","class":"TStubComponent",
                            "properties":[["Target",{"ref":"Nowhere"}]]}]})",
         "Invalid property value: X.Target = Nowhere"},
        {"another window's description",
         R"({"object":"F","class":"TOther","properties":[],"components":[]})",
         "Resource TTestForm not found"},
        {"wrong value type",
         R"({"object":"F","class":"TTestForm","properties":[["Left","far"]],"components":[]})",
         "Error reading F.Left: Property Left does not exist"},
        {"a number beyond 32 bits",
         R"({"object":"F","class":"TTestForm","properties":[["Left",1e300]],"components":[]})",
         "Invalid property value: F.Left"},
        {"a number with a fraction",
         R"({"object":"F","class":"TTestForm","properties":[["Width",12.5]],"components":[]})",
         "Invalid property value: F.Width"},
    };
    for (const Case& c : cases) {
        // A new form for each row, so that one failed reading cannot affect the next.
        TestForm form;
        try {
            readForm(form, c.json, stubKinds(), 96);
            // Unlike FAIL, this does not return from the test, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_STREQ(e.kindName(), "EReadError");
        }
        EXPECT_TRUE(form.components().empty()) << c.name;
    }
}

}  // namespace
}  // namespace firma::ui
