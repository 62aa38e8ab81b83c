/*
 * Checks that bindings guarded by whileEditable write to a record while the run coordinator is
 * running and drop writes once quitting has begun. The fixture puts one SearchQuery into the
 * model's main context and builds a text, an integer and a Boolean binding on it. Each test writes
 * first, then calls beginQuitting, then writes again and compares the record or the bound controls
 * with the earlier values.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "Support/AppModelFixture.h"
#include "Korvani/Views/Common/EditableBinding.h"

namespace korvani {
namespace {

class EditableBindingTest : public testing::AppModelFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, because the insert below needs its model.
    AppModelFixture::SetUp();
    search = std::make_shared<SearchQuery>("Data roles", std::vector<std::string>{"Analyst"}, "");
    model->mainContext().insert(search);
  }

  Binding<std::string> title() {
    // The closures hold their own shared pointer, so a binding keeps the record alive and does not
    // depend on the fixture's field.
    auto s = search;
    return Binding<std::string>([s] { return s->title(); }, [s](const std::string& v) { s->setTitle(v); })
        .whileEditable(*model);
  }
  Binding<std::int64_t> age() {
    auto s = search;
    return Binding<std::int64_t>([s] { return s->maxAgeDays(); }, [s](const std::int64_t& v) { s->setMaxAgeDays(v); })
        .whileEditable(*model);
  }
  Binding<bool> enabled() {
    auto s = search;
    return Binding<bool>([s] { return s->isEnabled(); }, [s](const bool& v) { s->setIsEnabled(v); })
        .whileEditable(*model);
  }

  void beginQuitting() {
    // Closing admission is what takes the lifecycle out of running. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    coordinator().closeAdmission();
    ASSERT_NE(coordinator().lifecycle(), RunCoordinator::Lifecycle::running);
  }

  std::shared_ptr<SearchQuery> search;
};

// Text, integer and Boolean bindings behave the same: writes land while running, and a
// binding made before quitting began drops every later write while reads still work.
TEST_F(EditableBindingTest, WritesPassWhileRunningAndAreDroppedOnceQuittingBegan) {
  auto titleBinding = title();
  auto ageBinding = age();
  auto enabledBinding = enabled();

  titleBinding.set("Senior data roles");
  ageBinding.set(30);
  enabledBinding.set(false);
  EXPECT_EQ(search->title(), "Senior data roles");
  EXPECT_EQ(search->maxAgeDays(), 30);
  EXPECT_FALSE(search->isEnabled());

  beginQuitting();
  // Each late value differs from the stored one, so a write that slipped through would show.
  titleBinding.set("Late edit");
  ageBinding.set(90);
  enabledBinding.set(true);
  EXPECT_EQ(search->title(), "Senior data roles");
  EXPECT_EQ(search->maxAgeDays(), 30);
  EXPECT_FALSE(search->isEnabled());
  EXPECT_EQ(titleBinding.get(), "Senior data roles");
  EXPECT_EQ(ageBinding.get(), 30);
  EXPECT_FALSE(enabledBinding.get());

  // A binding made now drops writes too.
  title().set("Even later");
  EXPECT_EQ(search->title(), "Senior data roles");
}

TEST_F(EditableBindingTest, TheLifecycleIsReadAtEveryWriteNotWhenTheBindingIsMade) {
  // Declared before the bindings, whose getter counts through a reference to it.
  int reads = 0;
  auto s = search;
  Binding<std::string> counted([&reads, s] { ++reads; return s->title(); },
                               [s](const std::string& v) { s->setTitle(v); });
  auto guarded = counted.whileEditable(*model);
  EXPECT_EQ(reads, 0) << "making the binding reads nothing";
  guarded.set("First");
  beginQuitting();
  // The guard was made while writes were still allowed; had it kept that answer, the title would
  // now be "Second".
  guarded.set("Second");
  EXPECT_EQ(search->title(), "First");
}

// Controls follow the record: a dropped edit puts the stored value back into the control.
TEST_F(EditableBindingTest, ControlsShowTheStoredValueAfterADroppedEdit) {
  QLineEdit field;
  QSpinBox stepper;
  // 21 and 60 both lie inside the range, so the 21 expected at the end cannot come from clamping.
  stepper.setRange(1, 90);
  QCheckBox toggle;
  bindControl(&field, title());
  bindControl(&stepper, age());
  bindControl(&toggle, enabled());
  EXPECT_EQ(field.text(), "Data roles");
  // Nothing has set an age yet: 14 is the record's own starting value.
  EXPECT_EQ(stepper.value(), 14);
  EXPECT_TRUE(toggle.isChecked());

  field.setText("Typed");
  // QLineEdit::setText does not emit textEdited, so the signal of a typing user is sent by hand.
  // The spin box and check box emit their change signals from the setters.
  emit field.textEdited("Typed");
  stepper.setValue(21);
  toggle.setChecked(false);
  EXPECT_EQ(search->title(), "Typed");
  EXPECT_EQ(search->maxAgeDays(), 21);
  EXPECT_FALSE(search->isEnabled());

  beginQuitting();
  field.setText("Typed late");
  emit field.textEdited("Typed late");
  stepper.setValue(60);
  toggle.setChecked(true);
  EXPECT_EQ(search->title(), "Typed");
  EXPECT_EQ(field.text(), "Typed");
  EXPECT_EQ(stepper.value(), 21);
  EXPECT_FALSE(toggle.isChecked());
}

}  // namespace
}  // namespace korvani
