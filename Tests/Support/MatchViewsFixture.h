#pragma once

// The app state on a temporary store (AppModelFixture) with helpers that seed postings and
// scores the way runs store them, for the tests of the main window and the match views.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani::testing {

// One posting to store; a posting with `overall` gets a score.
struct Seed {
  std::string title = "Data Scientist";
  std::string company = "Acme";
  std::string location = "Copenhagen";
  std::string portal = "jobindex-search";
  std::string place = "Copenhagen";
  std::string url = "https://jobs.example/1";
  std::string status = "scored";
  std::string rawDescription = "A posting text.";
  std::optional<std::int64_t> overall = 70;
  std::string locationVerdict = "PASS";
  std::string languageGate = "PASS";
  std::string languageNote;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  bool guardFlagged = false;
  std::string guardSummary;
  std::optional<Instant> deadline;
  std::optional<Instant> postedDate;
  Instant firstSeen = instant::now();
  // The score's fingerprint: "current" = the stored profile's, none = absent.
  std::optional<std::string> fingerprint;
  bool currentFingerprint = true;
};

class MatchViewsFixture : public AppModelFixture {
 protected:
  void TearDown() override {
    // Views a test let go of with deleteLater() must go before the app state they watch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AppModelFixture::TearDown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A posting titled `title`, scored `overall` (none: unscored, status "new"), adjusted
  // by `adjust` before it is stored.
  std::shared_ptr<Job> seed(const std::string& title, std::optional<std::int64_t> overall,
                            const std::function<void(Seed&)>& adjust = {}) {
    Seed s;
    s.title = title;
    s.overall = overall;
    if (!overall) s.status = "new";
    if (adjust) adjust(s);
    return seed(s);
  }

  std::shared_ptr<Job> seed(const Seed& s) {
    auto job = std::make_shared<Job>("key-" + std::to_string(++keys_) + "-" + s.title, s.title, s.company, s.url);
    job->setLocation(s.location);
    job->setPortal(s.portal);
    job->setSearchPlace(s.place);
    job->setStatus(s.status);
    job->setRawDescription(s.rawDescription);
    job->setGuardFlagged(s.guardFlagged);
    job->setGuardSummary(s.guardSummary);
    job->setDeadline(s.deadline);
    job->setPostedDate(s.postedDate);
    job->setFirstSeen(s.firstSeen);
    auto& context = model->mainContext();
    context.insert(job);
    if (s.overall) {
      auto score = std::make_shared<Score>();
      score->setTechnical(*s.overall);
      score->setExperience(*s.overall);
      score->setBehavioral(*s.overall);
      score->setCareer(*s.overall);
      score->setOverall(*s.overall);
      score->setBand(bandName(*s.overall));
      score->setLocationVerdict(s.locationVerdict);
      score->setLanguageGate(s.languageGate);
      score->setLanguageNote(s.languageNote);
      score->setStrengths(s.strengths);
      score->setGaps(s.gaps);
      score->setEngine("Claude Code");
      if (s.fingerprint) {
        score->setProfileFingerprint(s.fingerprint);
      } else if (s.currentFingerprint) {
        score->setProfileFingerprint(currentFingerprint());
      }
      job->setScore(score);
    }
    context.save();
    return job;
  }

  // The fingerprint of the stored profile; none without one.
  std::optional<std::string> currentFingerprint() {
    auto profile = model->profileIfAny();
    if (!profile) return std::nullopt;
    return ScoreProvenance::fingerprint(profile->promptSummary());
  }

  static std::string bandName(std::int64_t overall) {
    if (overall >= 75) return "Strong Fit";
    if (overall >= 60) return "Good Fit";
    if (overall >= 45) return "Moderate Fit";
    if (overall >= 30) return "Weak Fit";
    return "Poor Fit";
  }

  // Renders a widget into a PNG in a temporary folder and checks the file is a real image.
  static void expectRenders(QWidget& widget, const std::string& name, QSize size = QSize(900, 640)) {
    TemporaryFolder shots;
    widget.resize(size);
    widget.show();
    QCoreApplication::processEvents();
    const auto path = shots / (name + ".png");
    ASSERT_TRUE(widget.grab().save(QString::fromStdString(path.string())));
    QImage image(QString::fromStdString(path.string()));
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
  }

 private:
  int keys_ = 0;
};

}  // namespace korvani::testing
