#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QPointF>
#include <QWidget>

#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "Korvani/Services/Places/CityLookup.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;

namespace korvani {

// The part of the world a map shows: a centre and how far it reaches north to south and
// west to east, in metres.
struct MapRegion {
  double latitude = 0;
  double longitude = 0;
  double latitudinalMeters = 0;
  double longitudinalMeters = 0;

  friend bool operator==(const MapRegion&, const MapRegion&) = default;
};

// Where a map looks: a region, or automatic (it frames what it shows by itself).
struct MapCamera {
  std::optional<MapRegion> region;

  static MapCamera automatic() { return MapCamera{}; }
  static MapCamera showing(MapRegion region) { return MapCamera{region}; }
  bool isAutomatic() const { return !region.has_value(); }

  friend bool operator==(const MapCamera&, const MapCamera&) = default;
};

// A small offline map: a plain backdrop with a grid of latitude and longitude lines, one
// place marker with its title and the circle of the search radius, to scale. The user can
// pan (drag) and zoom (wheel); there is no rotation or tilt.
class PlaceMapView : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceMapView(QWidget* parent = nullptr);

  void setCamera(const MapCamera& camera);
  const MapCamera& camera() const { return camera_; }

  // The marker and circle; none draws the bare map.
  void setPlace(const std::optional<SearchPlace>& place);
  void setRadiusKm(double radiusKm);
  double radiusKm() const { return radiusKm_; }

  // The region drawn now: the camera's, or for an automatic camera one that frames the
  // circle (or the whole world without a place).
  MapRegion visibleRegion() const;
  // Where a coordinate lands in the widget under the current region.
  QPointF project(double latitude, double longitude) const;
  // Pixels per metre under the current region.
  double scale() const;

 signals:
  // The user moved or zoomed the map.
  void cameraChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  MapCamera camera_;
  std::optional<SearchPlace> place_;
  double radiusKm_ = 25;
  std::optional<QPointF> dragFrom_;
  std::optional<MapRegion> dragStartRegion_;
};

// The sheet in which the user adds a place to a saved search or changes one: first find a
// city by name and pick it, then set how many kilometres around it to search. A window-
// modal dialog; `onSave` gets the finished place at most once, just before the sheet
// closes; "Cancel" (or Escape) closes it without a word.
class PlaceSheet : public QDialog {
  Q_OBJECT

 public:
  using SaveAction = std::function<void(const SearchPlace&)>;

  static constexpr double defaultRadiusKm = 25;
  static constexpr int sheetWidth = 460;
  // How much wider than the circle the map's view is.
  static constexpr double cameraSpanFactor = 2.6;

  PlaceSheet(std::optional<SearchPlace> editing, std::vector<SearchPlace> existing, SaveAction onSave,
             QWidget* parent = nullptr);
  // With the city search and main thread given (tests use fakes).
  PlaceSheet(std::optional<SearchPlace> editing, std::vector<SearchPlace> existing, SaveAction onSave,
             std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main, QWidget* parent = nullptr);
  ~PlaceSheet() override;

  // Read-outs of the sheet's state.
  const std::optional<SearchPlace>& chosen() const { return chosen_; }
  double radius() const { return radius_; }
  const MapCamera& camera() const;
  bool isRadiusStep() const;
  // An area picked by its name ("England — searched by name"): the step that names it, with no
  // map and no radius to set.
  bool isAreaStep() const { return chosen_.has_value() && chosenByName_; }
  // The place of the search already at the chosen place's spot, if any.
  std::optional<SearchPlace> duplicate() const;
  CityLookup& lookup() { return *lookup_; }

  // The camera that shows a place with the circle of a radius (none without coordinates).
  static std::optional<MapCamera> cameraFocusing(const SearchPlace& place, double radiusKm);
  // A slider value snapped to the radius step, halves away from zero.
  static double snappedRadius(double value);

 protected:
  void showEvent(QShowEvent* event) override;
  // A switch between light and dark re-resolves the colours set on labels.
  void changeEvent(QEvent* event) override;

 private:
  void build();
  QWidget* buildSearchStep();
  QWidget* buildRadiusStep();
  void appear();
  void choose(SearchPlace place, bool byName = false);
  void focusCamera(const SearchPlace& place);
  void save();
  void changeCity();
  void termChanged(const QString& text);
  void sliderMoved(int tenths);
  void refresh();
  void refreshResults();

  std::optional<SearchPlace> editing_;
  std::vector<SearchPlace> existing_;
  SaveAction onSave_;
  CityLookup* lookup_ = nullptr;

  std::optional<SearchPlace> chosen_;
  // The chosen place is an area searched by its name.
  bool chosenByName_ = false;
  double radius_ = defaultRadiusKm;
  bool appeared_ = false;
  bool saved_ = false;

  QLabel* title_ = nullptr;
  QWidget* searchStep_ = nullptr;
  QLineEdit* cityField_ = nullptr;
  QStackedWidget* results_ = nullptr;
  QWidget* searchingPage_ = nullptr;
  QWidget* nothingPage_ = nullptr;
  QLabel* nothingTitle_ = nullptr;
  QListWidget* hitList_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* radiusStep_ = nullptr;
  QLabel* placeName_ = nullptr;
  PlaceMapView* map_ = nullptr;
  QWidget* radiusControl_ = nullptr;
  QLabel* radiusValue_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* noteIcon_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* changeCity_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace korvani
