#pragma once

// One form field between the user and the record it edits, free of widgets. The field shows
// the saved value at once, wherever it was changed (an assistant over MCP, a run, another
// window), unless the user is typing in it: typing in progress is kept over a value saved
// meanwhile, which the form says, and the next write lays only what the user typed over the
// saved value (`EditMerge`), or waits for the user to choose where both changed one part.
// Without this a field would hold a stale value and its next keystroke write it back,
// silently undoing a change its maker was told had been made.

#include <functional>
#include <optional>
#include <utility>

namespace korvani {

enum class FieldEditState {
  showsSaved,        // the field shows what is saved
  typing,            // the user has typed since, and the field still has the keyboard
  changedMeanwhile,  // typing kept over a value saved elsewhere meanwhile
  asking,            // typing and the saved value changed the same part: the user chooses
};

template <typename T>
class FieldEdit {
 public:
  using State = FieldEditState;
  struct Record {
    std::function<T()> get;
    std::function<void(const T&)> set;  // may drop the write (the app is quitting)
  };
  struct Control {
    std::function<T()> shown;
    std::function<void(const T&)> show;  // puts a value in without it counting as an edit
  };
  struct Rules {
    // What the user typed since `base` laid over `theirs`; none where both changed one part.
    std::function<std::optional<T>(const T& base, const T& mine, const T& theirs)> merge;
    // Whether what the field shows stands for the saved value.
    std::function<bool(const T& shown, const T& saved)> agrees = [](const T& a, const T& b) { return a == b; };
    // A write dropped (once quitting began) puts the saved value back into the field.
    bool showsDroppedWrites = true;
  };

  FieldEdit(Record record, Control control, Rules rules)
      : record_(std::move(record)), control_(std::move(control)), rules_(std::move(rules)) {}

  // Called after every change of state or of the value saved meanwhile.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // Shows the saved value, unless the field already shows text that stands for it (the
  // form loads the record).
  void load() { showSaved(); }

  // The user changed the field: `typing` for text in progress (a keystroke), false for a
  // change complete in itself (a step, a toggle).
  void edited(bool typing) {
    const T mine = control_.shown();
    if (state_ == State::changedMeanwhile || state_ == State::asking) {
      settle(mine, typing);
      return;
    }
    write(mine);
    if (typing) {
      become(State::typing, std::nullopt);
    } else {
      showSaved();
    }
  }

  // The keyboard left the field (not merely its window): typing is over. Typing kept over a
  // change made meanwhile is laid over it now, or the user is asked.
  void left() {
    if (state_ == State::typing) {
      // Typing the app no longer takes (it is quitting) stays in the field.
      if (rules_.showsDroppedWrites || rules_.agrees(control_.shown(), record_.get())) {
        showSaved();
      } else {
        become(State::showsSaved, std::nullopt);
      }
    } else if (state_ == State::changedMeanwhile) {
      settle(control_.shown(), false);
    }
  }

  // The record may have been saved with another value.
  void saved() {
    // A write that tells of itself at once (a notice sent while it is made) is no news.
    if (writing_) return;
    const T now = record_.get();
    if (rules_.agrees(control_.shown(), now)) {
      if (state_ == State::showsSaved) base_ = control_.shown();
      // Saved elsewhere as the user has it: nothing is left to choose.
      if (state_ == State::changedMeanwhile || state_ == State::asking) become(State::typing, std::nullopt);
      return;
    }
    if (state_ == State::showsSaved) {
      showSaved();
      if (onChange_) onChange_();
      return;
    }
    become(state_ == State::typing ? State::changedMeanwhile : state_, now);
  }

  // The user's answer while asked: their text is written as it is, or the saved value shown.
  void keepMine() {
    write(control_.shown());
    showSaved();
  }
  void useSaved() {
    control_.show(record_.get());
    showSaved();
  }

  State state() const { return state_; }
  // The value saved elsewhere while typing was kept over it.
  const std::optional<T>& savedMeanwhile() const { return meanwhile_; }

 private:
  void write(const T& value) {
    {
      writing_ = true;
      struct Done {
        bool& flag;
        ~Done() { flag = false; }
      } done{writing_};
      record_.set(value);
    }
    const T now = record_.get();
    if (rules_.showsDroppedWrites && !rules_.agrees(value, now)) control_.show(now);
  }

  // Lays the user's typing over what is saved now, or asks.
  void settle(const T& mine, bool typing) {
    const T saved = record_.get();
    const auto merged = base_ ? rules_.merge(*base_, mine, saved) : std::optional<T>(mine);
    if (!merged) {
      become(State::asking, saved);
      return;
    }
    write(*merged);
    if (!rules_.agrees(control_.shown(), *merged) && rules_.agrees(*merged, record_.get())) control_.show(*merged);
    if (!typing) {
      showSaved();
      return;
    }
    // What the user types on goes over what is saved now.
    base_ = saved;
    become(State::typing, std::nullopt);
  }

  // The field shows the saved value (or text standing for it), and typing starts from there.
  void showSaved() {
    const T now = record_.get();
    if (!rules_.agrees(control_.shown(), now)) control_.show(now);
    base_ = control_.shown();
    become(State::showsSaved, std::nullopt);
  }

  void become(State state, std::optional<T> meanwhile) {
    const bool changed = state != state_ || meanwhile != meanwhile_;
    state_ = state;
    meanwhile_ = std::move(meanwhile);
    if (changed && onChange_) onChange_();
  }

  Record record_;
  Control control_;
  Rules rules_;
  std::function<void()> onChange_;
  State state_ = State::showsSaved;
  bool writing_ = false;
  // The saved value the user's typing started from.
  std::optional<T> base_;
  std::optional<T> meanwhile_;
};

}  // namespace korvani
