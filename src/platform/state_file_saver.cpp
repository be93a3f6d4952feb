/*
 * Numbers each content of a state file, writes it only if it is newer than the last one tried, and
 * keeps the outcome. A write first settles what happens to an unusable old file, as aside_ says,
 * and only then replaces the file. writeMu_ covers that whole path, while outcomeMu_ covers just
 * the outcome, so reading it does not wait for the disk.
 */
#include "platform/state_file_saver.h"

namespace forgeloom::platform {

StateFileSaver::StateFileSaver(std::string path, unsigned newFileMode, std::string what)
    : path_(std::move(path)), newFileMode_(newFileMode), what_(std::move(what)) {}

StateFileRead StateFileSaver::open() {
  removeLeftoverTemporaries(path_);
  return readStateFile(path_);
}

MovedAside StateFileSaver::setAsideNow(std::chrono::system_clock::time_point now) {
  MovedAside aside = moveAside(path_, now);
  if (aside.error) {
    const std::lock_guard writing(writeMu_);
    aside_ = Aside::refused;
    asideError_ = makeError("the unreadable " + what_ +
                            " could not be moved aside, so it is not overwritten (" +
                            aside.error->message + ")");
  }
  return aside;
}

void StateFileSaver::setAsideAtFirstSave(std::function<void(const std::string&)> tell) {
  const std::lock_guard writing(writeMu_);
  aside_ = Aside::atFirstSave;
  tellAside_ = std::move(tell);
}

StateFileSaver::Content StateFileSaver::number(std::string bytes) {
  // The first number is 1, which leaves 0 free to mean nothing to write.
  return {++numbered_, std::move(bytes)};
}

MaybeError StateFileSaver::write(const Content& content) {
  if (content.seq == 0) return lastOutcome();
  const std::lock_guard writing(writeMu_);
  if (content.seq > written_) {
    // Set before the attempt, so a failed write counts too: once 2 was tried, a late 1 is skipped.
    written_ = content.seq;
    // Every content is the whole state, so the next write that succeeds brings the file up to
    // date; until then the owner reports the error.
    MaybeError outcome = replace(content.bytes);
    const std::lock_guard lock(outcomeMu_);
    outcome_ = std::move(outcome);
  }
  return lastOutcome();  // when skipped: the newer content's outcome stands
}

MaybeError StateFileSaver::lastOutcome() const {
  const std::lock_guard lock(outcomeMu_);
  return outcome_;
}

MaybeError StateFileSaver::replace(const std::string& bytes) {
  if (MaybeError refused = setAsideBeforeWriting()) return refused;
  return replaceFileAtomically(path_, bytes, newFileMode_);
}

MaybeError StateFileSaver::setAsideBeforeWriting() {
  switch (aside_) {
    case Aside::none:
      return std::nullopt;
    case Aside::refused:
      return asideError_;
    case Aside::atFirstSave:
      break;
  }
  // Looked at afresh, since the file may have changed after open; whatever is there now is moved,
  // even if it has become readable.
  if (readStateFile(path_).kind != StateFileRead::Kind::absent) {
    const MovedAside aside = moveAside(path_, std::chrono::system_clock::now());
    if (aside.error) {
      return makeError("the unreadable " + what_ +
                       " could not be kept aside, so it is not overwritten (" +
                       aside.error->message + ")");
    }
    // Runs with writeMu_ held: a callback that writes new content through this saver would
    // deadlock.
    if (tellAside_) tellAside_(aside.path);
  }  // else gone since the start: nothing left to keep
  aside_ = Aside::none;
  tellAside_ = nullptr;
  return std::nullopt;
}

}  // namespace forgeloom::platform
