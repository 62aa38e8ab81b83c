/*
 * A dialog that picks a city or a named area and, for a city, the distance to search around it.
 * Typing feeds lookup_, whose changed signal makes refreshResults() choose a results page; picking
 * a row goes through choose(), which sets chosen_ and so moves the sheet from the search step to
 * the radius step. Handlers change chosen_, chosenByName_ or radius_ first and then call
 * refresh(), which derives visibility, texts, colours and the state of the buttons from them. The
 * map is painted by hand on a flat projection; dragging and the wheel move its camera, and a new
 * choice or radius sets it again. save() hands the result to onSave_ once and closes the sheet.
 */
#include "Korvani/Views/Searches/PlaceSheet.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Brand.h"
#include "Korvani/UI/ReturnKeys.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

namespace {

// Metres per degree of latitude (and of longitude at the equator), near enough for a
// picture of a city and its surroundings.
constexpr double metersPerDegree = 111'320;
// The limits for zooming with the wheel, from 1 km to 40,000 km, which is about the Earth's
// circumference.
constexpr double minimumSpanMeters = 1'000;
constexpr double maximumSpanMeters = 40'000'000;
// QSlider holds whole numbers only, so the radius is kept in tenths of a kilometre: 25 km is tick
// 250.
constexpr int sliderTicksPerKm = 10;

constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// Brings a longitude into the range from -180 up to but not including 180. fmod keeps the sign of
// its input, hence the correction for negatives: 190 becomes -170, and -190 goes through -10 and
// 350 to 170.
double wrappedLongitude(double longitude) {
  double wrapped = std::fmod(longitude + 180, 360);
  if (wrapped < 0) wrapped += 360;
  return wrapped - 180;
}

double metersPerDegreeOfLongitude(double latitude) {
  // Degrees of longitude shrink with the cosine of the latitude: at 60 degrees one is about 55,660
  // metres. The clamps keep the result well above zero near the poles, because callers divide by
  // it.
  return std::max(metersPerDegree * std::cos(radians(std::clamp(latitude, -89.0, 89.0))), 1.0);
}

// The symbols this sheet draws, as outlines in a 24-unit box, for names the shared look
// does not draw itself.
QPainterPath localSymbol(std::string_view name) {
  // These outlines are open lines meant for a pen, not for filling. An unknown name yields an
  // empty path, and drawNamedSymbol() then draws nothing.
  QPainterPath path;
  if (name == "globe") {
    path.addEllipse(QPointF(12, 12), 9, 9);
    path.addEllipse(QPointF(12, 12), 4, 9);
    path.moveTo(3, 12);
    path.lineTo(21, 12);
    path.moveTo(4.5, 7.5);
    path.lineTo(19.5, 7.5);
    path.moveTo(4.5, 16.5);
    path.lineTo(19.5, 16.5);
  } else if (name == "mappin.and.ellipse") {
    // A pin on its point over the ellipse of the ground.
    path.moveTo(12, 17);
    path.lineTo(7.7, 10.6);
    // The sweep goes clockwise over the top from 213.7 to -33.7 degrees, so both ends lie equally
    // far below the middle of the head and the closing line returns to the point at (12, 17).
    path.arcTo(QRectF(7, 2.5, 10, 10), 213.7, -247.4);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 7.5), 1.8, 1.8);
    path.addEllipse(QPointF(12, 19.5), 8, 2.3);
  } else if (name == "exclamationmark.triangle") {
    path.moveTo(12, 3);
    path.lineTo(22, 20.5);
    path.lineTo(2, 20.5);
    path.closeSubpath();
    path.moveTo(12, 9);
    path.lineTo(12, 14.5);
    // A line of 0.4 units under round caps shows up as the dot of the exclamation mark.
    path.moveTo(12, 17.2);
    path.lineTo(12, 17.6);
  } else if (name == "magnifyingglass") {
    path.addEllipse(QPointF(10, 10), 6.5, 6.5);
    path.moveTo(14.8, 14.8);
    path.lineTo(21, 21);
  }
  return path;
}

void drawNamedSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  // Theme's own drawing comes first; the local outlines serve only the names it lacks.
  if (Theme::hasSymbol(name)) {
    Theme::drawSymbol(painter, name, rect, colour);
    return;
  }
  const QPainterPath outline = localSymbol(name);
  if (outline.isEmpty()) return;
  const double side = std::min(rect.width(), rect.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24, side / 24);
  // The pen is set after scaling, so its width is in box units and grows with the symbol: at a
  // side of 36 it is 2.7 pixels.
  QPen pen(colour, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  painter.restore();
}

// A symbol in one colour, sized to a square.
class SymbolView : public QWidget {
 public:
  SymbolView(std::string name, AppColor colour, int side, QWidget* parent = nullptr)
      : QWidget(parent), name_(std::move(name)), colour_(colour) {
    setFixedSize(side, side);
    setAccessibleName(QString::fromStdString(name_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawNamedSymbol(painter, name_, QRectF(rect()), colour_.resolve(this));
  }

 private:
  std::string name_;
  AppColor colour_;
};

// A small spinning progress indicator.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(16, 16);
    timer_->setInterval(80);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  // Ticks are needed only while the spinner can be seen, so showing and hiding start and stop the
  // timer.
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(SystemColor::secondary.resolve(this), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // An arc of 270 degrees, in Qt's sixteenths of a degree, leaves a quarter open so that the
    // turning is visible. The negative start angle makes it run clockwise.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

QLabel* makeLabel(const QString& text, TextStyle style, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // place names come from the city table and the lookup
  label->setFont(Theme::font(style));
  return label;
}

// The platform's kind of empty-state placeholder: a large symbol, a title and a line
// under it, centred.
QWidget* makePlaceholder(std::string symbol, QLabel*& titleOut, const QString& title, const QString& description,
                         QWidget* parent) {
  // The page belongs to the parent, and its labels belong to the page. titleOut hands back a
  // pointer to the title label so that the caller can change its text later.
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(6);
  layout->addStretch();
  auto* icon = new SymbolView(std::move(symbol), SystemColor::secondary, 36, page);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  titleOut = makeLabel(title, TextStyle::title3, page);
  titleOut->setFont(Theme::font(TextStyle::title3, QFont::DemiBold));
  titleOut->setAlignment(Qt::AlignCenter);
  titleOut->setWordWrap(true);
  layout->addWidget(titleOut);
  auto* line = makeLabel(description, TextStyle::callout, page);
  line->setAlignment(Qt::AlignCenter);
  line->setWordWrap(true);
  // refresh() finds the label by this name to give it the secondary colour.
  line->setObjectName("placeholder-description");
  layout->addWidget(line);
  layout->addStretch();
  return page;
}

// The colour is resolved against the reference widget, not the one being tinted, whose own palette
// may still hold the colour of an earlier call.
void tint(QWidget* widget, const AppColor& colour, const QWidget* reference) {
  QPalette palette = widget->palette();
  const QColor resolved = colour.resolve(reference);
  palette.setColor(QPalette::WindowText, resolved);
  palette.setColor(QPalette::Text, resolved);
  widget->setPalette(palette);
}

}  // namespace

// ---- PlaceMapView ----

PlaceMapView::PlaceMapView(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events arrive only while a button is held down, which is all that
  // dragging needs.
  setMouseTracking(false);
  setCursor(Qt::OpenHandCursor);
  setAccessibleName("Map");
}

void PlaceMapView::setCamera(const MapCamera& camera) {
  camera_ = camera;
  update();
}

void PlaceMapView::setPlace(const std::optional<SearchPlace>& place) {
  place_ = place;
  update();
}

void PlaceMapView::setRadiusKm(double radiusKm) {
  radiusKm_ = radiusKm;
  update();
}

// Picks the region in order: the camera, if one is set, then a square around the place sized by
// the radius, and otherwise the whole world. The radius counts as at least 1 km here, so the span
// cannot become zero.
MapRegion PlaceMapView::visibleRegion() const {
  if (camera_.region) return *camera_.region;
  if (place_ && place_->latitude && place_->longitude) {
    const double span = std::max(radiusKm_, 1.0) * 1000 * PlaceSheet::cameraSpanFactor;
    return MapRegion{*place_->latitude, *place_->longitude, span, span};
  }
  return MapRegion{0, 0, 20'000'000, 40'000'000};
}

// Pixels per metre. The smaller of the two ratios is taken so that the whole region fits: in a
// view of 400 by 260 pixels a region of 50 by 50 km gives 0.008 and 0.0052, and 0.0052 is used.
// The lower bounds of 1 prevent a division by zero, also before the widget has a size.
double PlaceMapView::scale() const {
  const MapRegion region = visibleRegion();
  const double w = std::max(width(), 1);
  const double h = std::max(height(), 1);
  return std::min(w / std::max(region.longitudinalMeters, 1.0), h / std::max(region.latitudinalMeters, 1.0));
}

QPointF PlaceMapView::project(double latitude, double longitude) const {
  const MapRegion region = visibleRegion();
  const double s = scale();
  // The difference is wrapped, not the longitude itself, so places across the date line stay
  // close: from a centre at 179 a point at -179 is 2 degrees east, not 358 west.
  const double east = wrappedLongitude(longitude - region.longitude) * metersPerDegreeOfLongitude(region.latitude);
  const double north = (latitude - region.latitude) * metersPerDegree;
  // Widget y grows downwards while latitude grows northwards, hence the minus sign.
  return QPointF(width() / 2.0 + east * s, height() / 2.0 - north * s);
}

void PlaceMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  QPainterPath clip;
  clip.addRoundedRect(bounds, 8, 8);
  painter.setClipPath(clip);
  painter.fillRect(bounds, Brand::chip.resolve(this));

  // Grid lines at a round number of degrees, about five across the shorter side.
  const MapRegion region = visibleRegion();
  const double s = scale();
  // The visible span in degrees is worked back from the pixels, because the region fills only the
  // tighter side and the other side shows more than it asks for.
  const double latitudeSpan = height() / s / metersPerDegree;
  const double longitudeSpan = width() / s / metersPerDegreeOfLongitude(region.latitude);
  // Takes the first step that divides the span into at most six parts. A span of 0.45 degrees
  // gives 9 parts at 0.05 and 4.5 at 0.1, so lines are drawn every 0.1 degrees.
  auto stepFor = [](double span) {
    for (double step : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0}) {
      if (span / step <= 6) return step;
    }
    return 30.0;
  };
  painter.setPen(QPen(Brand::line.resolve(this), 1));
  const double latitudeStep = stepFor(latitudeSpan);
  // The lines reach a full span to either side of the centre, twice what is visible, and stop at
  // the poles. Starting from a multiple of the step keeps them on the same degrees while the map
  // is dragged.
  const double south = std::max(region.latitude - latitudeSpan, -90.0);
  const double north = std::min(region.latitude + latitudeSpan, 90.0);
  for (double latitude = std::floor(south / latitudeStep) * latitudeStep; latitude <= north; latitude += latitudeStep) {
    const double y = project(latitude, region.longitude).y();
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
  }
  const double longitudeStep = stepFor(std::min(longitudeSpan, 360.0));
  const double west = region.longitude - std::min(longitudeSpan, 360.0);
  const double east = region.longitude + std::min(longitudeSpan, 360.0);
  for (double longitude = std::floor(west / longitudeStep) * longitudeStep; longitude <= east;
       longitude += longitudeStep) {
    // Worked out without project(), which would wrap the difference: seen from a centre at 0, a
    // line at 200 degrees would jump to the other side of the map.
    const double x = width() / 2.0 + (longitude - region.longitude) * metersPerDegreeOfLongitude(region.latitude) * s;
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
  }

  if (place_ && place_->latitude && place_->longitude) {
    const QPointF centre = project(*place_->latitude, *place_->longitude);
    // The same scale turns kilometres into pixels, so the circle matches the map: 25 km at 0.0052
    // pixels per metre is 130 pixels.
    const double radius = radiusKm_ * 1000 * s;
    painter.setPen(QPen(Palette::accent.resolve(this), 2));
    painter.setBrush(Palette::accent.opacity(0.18).resolve(this));
    painter.drawEllipse(centre, radius, radius);

    // The marker: a balloon on its point, with the place's name under it.
    const QColor accent = Palette::accent.resolve(this);
    QPainterPath balloon;
    balloon.addEllipse(QPointF(centre.x(), centre.y() - 16), 9, 9);
    QPainterPath tip;
    tip.moveTo(centre.x() - 5, centre.y() - 10);
    tip.lineTo(centre.x(), centre.y());
    tip.lineTo(centre.x() + 5, centre.y() - 10);
    tip.closeSubpath();
    // Joining the head and the tip into one outline removes the edges between them, which the pen
    // would otherwise draw across the marker. The tip ends exactly on the projected point.
    balloon = balloon.united(tip);
    painter.setPen(QPen(Palette::onAccent.resolve(this), 1.5));
    painter.setBrush(accent);
    painter.drawPath(balloon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::onAccent.resolve(this));
    painter.drawEllipse(QPointF(centre.x(), centre.y() - 16), 3, 3);

    const QFont font = Theme::font(TextStyle::caption, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString title = metrics.elidedText(QString::fromStdString(place_->name), Qt::ElideRight, width() - 16);
    // addText() places text by its baseline, so the ascent is added to put the top of the name 4
    // pixels below the point.
    const QPointF baseline(centre.x() - metrics.horizontalAdvance(title) / 2, centre.y() + 4 + metrics.ascent());
    QPainterPath text;
    text.addText(baseline, font, title);
    // The name is drawn twice: first a thick outline in the background colour, so that it reads
    // over grid and circle, and then the filled letters. In the other order the outline would eat
    // into the letters.
    painter.setPen(QPen(Brand::bg.resolve(this), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(text);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::fg.resolve(this));
    painter.drawPath(text);
  }

  painter.setClipping(false);
  painter.setPen(QPen(Brand::line.resolve(this), 1));
  painter.setBrush(Qt::NoBrush);
  // The inset of half a pixel centres the one-pixel border on whole pixels, so it stays sharp and
  // inside the widget.
  painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void PlaceMapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragFrom_ = event->position();
  // Each move is reckoned from the region where the drag began, not from the previous move, so
  // rounding and clamping do not add up along the way.
  dragStartRegion_ = visibleRegion();
  setCursor(Qt::ClosedHandCursor);
}

void PlaceMapView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_ || !dragStartRegion_) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->position() - *dragFrom_;
  MapRegion region = *dragStartRegion_;
  camera_ = MapCamera::showing(region);  // the scale of the region where the drag began
  const double s = scale();
  // The map follows the pointer, so the centre moves against it: dragging down by 52 pixels at
  // 0.0052 pixels per metre is 10,000 metres, about 0.09 degrees north. The latitude is set first
  // because the width of a degree of longitude depends on it.
  region.latitude = std::clamp(region.latitude + moved.y() / s / metersPerDegree, -85.0, 85.0);
  region.longitude = wrappedLongitude(region.longitude - moved.x() / s / metersPerDegreeOfLongitude(region.latitude));
  camera_ = MapCamera::showing(region);
  update();
  emit cameraChanged();
}

void PlaceMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragFrom_.reset();
  dragStartRegion_.reset();
  setCursor(Qt::OpenHandCursor);
}

void PlaceMapView::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch reports 120. Finer devices send fractions of that, which std::pow() below
  // handles as partial steps.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  MapRegion region = visibleRegion();
  // One notch forward shrinks the span to 0.8 of its size and three to 0.512; one notch back
  // widens it by 1.25.
  const double factor = std::pow(0.8, steps);
  region.latitudinalMeters = std::clamp(region.latitudinalMeters * factor, minimumSpanMeters, maximumSpanMeters);
  region.longitudinalMeters = std::clamp(region.longitudinalMeters * factor, minimumSpanMeters, maximumSpanMeters);
  camera_ = MapCamera::showing(region);
  update();
  emit cameraChanged();
  event->accept();
}

// ---- PlaceSheet ----

PlaceSheet::PlaceSheet(std::optional<SearchPlace> editing, std::vector<SearchPlace> existing, SaveAction onSave,
                       QWidget* parent)
    : PlaceSheet(std::move(editing), std::move(existing), std::move(onSave), GazetteerSearch::shared(),
                 std::make_shared<QtMainExecutor>(), parent) {}

// The lookup service and executor are handed in here; the shorter constructor delegates to this
// one with the shared gazetteer and a Qt executor. lookup_ is a child of the sheet and exists
// before build() runs.
PlaceSheet::PlaceSheet(std::optional<SearchPlace> editing, std::vector<SearchPlace> existing, SaveAction onSave,
                       std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main, QWidget* parent)
    : QDialog(parent),
      editing_(std::move(editing)),
      existing_(std::move(existing)),
      onSave_(std::move(onSave)),
      lookup_(new CityLookup(std::move(search), std::move(main), this)) {
  setWindowModality(Qt::WindowModal);
  // Return on a row of cities picks it and nothing more; "Add"/"Save" answers it elsewhere.
  ReturnKeys::attach(this);
  build();
  // Connected only after build(), because refreshResults() writes to widgets that build() creates.
  connect(lookup_, &CityLookup::changed, this, &PlaceSheet::refreshResults);
  // chosen_ is still empty here, even when editing, so the search step is laid out at first.
  // appear() takes over the edited place when the sheet is first shown.
  refresh();
  refreshResults();
}

PlaceSheet::~PlaceSheet() = default;

const MapCamera& PlaceSheet::camera() const { return map_->camera(); }

// Having a latitude is what marks a city with a known position; an area picked by name has none
// and so never gets the radius step.
bool PlaceSheet::isRadiusStep() const { return chosen_ && chosen_->latitude.has_value(); }

// Looks for another saved place at the same spot. Entries with the id of the chosen place are
// skipped, and choose() keeps the id while editing, so a place does not count as its own
// duplicate.
std::optional<SearchPlace> PlaceSheet::duplicate() const {
  if (!chosen_) return std::nullopt;
  for (const SearchPlace& place : existing_) {
    if (place.id != chosen_->id && place.isSameSpot(*chosen_)) return place;
  }
  return std::nullopt;
}

std::optional<MapCamera> PlaceSheet::cameraFocusing(const SearchPlace& place, double radiusKm) {
  // Without both coordinates there is nothing to centre on, and focusCamera() then leaves the
  // map's camera unchanged.
  if (!place.latitude || !place.longitude) return std::nullopt;
  const double span = radiusKm * 1000 * cameraSpanFactor;
  return MapCamera::showing(MapRegion{*place.latitude, *place.longitude, span, span});
}

double PlaceSheet::snappedRadius(double value) {
  const double step = static_cast<double>(SearchPlace::radiusStep);
  // Rounds to the nearest multiple of the step. If the step were 5, then 23 would become 4.6
  // steps, round to 5 and give 25.
  return std::round(value / step) * step;
}

void PlaceSheet::build() {
  setObjectName("place-sheet");
  setWindowTitle(editing_ ? "Edit Location" : "Add a Location");
  Theme::themed(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);
  // The sheet takes its size from the layout and cannot be resized by hand, so it grows and
  // shrinks as refresh() shows and hides its steps.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  title_ = makeLabel(editing_ ? "Edit Location" : "Add a Location", TextStyle::headline, this);
  layout->addWidget(title_);

  searchStep_ = buildSearchStep();
  radiusStep_ = buildRadiusStep();
  layout->addWidget(searchStep_);
  layout->addWidget(radiusStep_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  // The name by which refresh() finds this line again to colour it.
  divider->setObjectName("divider");
  layout->addWidget(divider);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(8);
  changeCity_ = new QPushButton("Change City", this);
  // Buttons in a dialog are auto-default unless told otherwise, and would take over Return from
  // "Add"/"Save" when focused.
  changeCity_->setAutoDefault(false);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAutoDefault(false);
  // The last widget to be created among those refresh() relies on. changeEvent() reads a non-null
  // save_ as the sign that refresh() may run.
  save_ = new QPushButton(editing_ ? "Save" : "Add", this);
  save_->setAutoDefault(true);
  save_->setDefault(true);
  footer->addWidget(changeCity_);
  footer->addStretch();
  footer->addWidget(cancel_);
  footer->addWidget(save_);
  layout->addLayout(footer);

  connect(changeCity_, &QPushButton::clicked, this, &PlaceSheet::changeCity);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &PlaceSheet::save);
}

QWidget* PlaceSheet::buildSearchStep() {
  // The width of the sheet less the layout margins of 20 on either side. The radius step and the
  // widths in refresh() and refreshResults() count on the same 40.
  constexpr int contentWidth = sheetWidth - 40;
  auto* step = new QWidget(this);
  step->setFixedWidth(contentWidth);
  auto* layout = new QVBoxLayout(step);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  cityField_ = new QLineEdit(step);
  cityField_->setObjectName("place-search");
  cityField_->setAccessibleName("City");
  cityField_->setPlaceholderText(QStringLiteral("Copenhagen, Berlin, Austin\u2026"));
  layout->addWidget(cityField_);
  connect(cityField_, &QLineEdit::textChanged, this, &PlaceSheet::termChanged);

  results_ = new QStackedWidget(step);
  results_->setObjectName("place-results");
  // The pages share one fixed height, so the sheet does not jump while the search state changes.
  results_->setFixedHeight(220);

  searchingPage_ = new QWidget(results_);
  searchingPage_->setObjectName("searching");
  {
    auto* row = new QHBoxLayout(searchingPage_);
    row->setSpacing(8);
    row->addStretch();
    row->addWidget(new Spinner(searchingPage_));
    auto* label = makeLabel(QStringLiteral("Searching\u2026"), TextStyle::body, searchingPage_);
    label->setObjectName("secondary");
    row->addWidget(label);
    row->addStretch();
  }
  results_->addWidget(searchingPage_);

  // The title starts empty; refreshResults() fills it through nothingTitle_ with the text that was
  // searched for.
  nothingPage_ = makePlaceholder("magnifyingglass", nothingTitle_, QString(), "Check the spelling or try a new search.",
                                 results_);
  nothingPage_->setObjectName("found-nothing");
  results_->addWidget(nothingPage_);

  hitList_ = new QListWidget(results_);
  hitList_->setObjectName("hits");
  hitList_->setAlternatingRowColors(true);
  hitList_->setFrameShape(QFrame::NoFrame);
  hitList_->setSelectionMode(QAbstractItemView::NoSelection);
  hitList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hitList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  hitList_->setCursor(Qt::PointingHandCursor);
  // A row is a button: clicked, or Return on it, picks its city.
  const auto pick = [this](QListWidgetItem* item) {
    const int row = hitList_->row(item);
    // A row number is used as an index into hits(), which works because refreshResults() adds one
    // row per hit in the same order. The check covers an event for a row that the current hits no
    // longer have.
    if (row < 0 || static_cast<std::size_t>(row) >= lookup_->hits().size()) return;
    const CityLookup::Hit& hit = lookup_->hits()[static_cast<std::size_t>(row)];
    // A hit by name becomes a place without coordinates, and the flag tells choose() that this is
    // intended.
    if (hit.byName) {
      choose(SearchPlace{UUID(), hit.name, std::nullopt, std::nullopt, 0}, true);
    } else {
      choose(SearchPlace{UUID(), hit.name, hit.latitude, hit.longitude, 0});
    }
  };
  // itemClicked answers the mouse and itemActivated answers Return on the current row.
  connect(hitList_, &QListWidget::itemClicked, this, pick);
  connect(hitList_, &QListWidget::itemActivated, this, pick);
  results_->addWidget(hitList_);

  // This title stays the same, so the pointer is needed only for the call; the page keeps the
  // label.
  QLabel* emptyTitle = nullptr;
  emptyPage_ = makePlaceholder("globe", emptyTitle, "Search for a City",
                               "Any city worldwide. Pick one, then set how far from it to search.", results_);
  emptyPage_->setObjectName("search-for-a-city");
  results_->addWidget(emptyPage_);

  layout->addWidget(results_);
  return step;
}

QWidget* PlaceSheet::buildRadiusStep() {
  constexpr int contentWidth = sheetWidth - 40;
  auto* step = new QWidget(this);
  step->setFixedWidth(contentWidth);
  auto* layout = new QVBoxLayout(step);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* nameRow = new QWidget(step);
  nameRow->setObjectName("place-name");
  {
    auto* row = new QHBoxLayout(nameRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView("mappin.and.ellipse", SystemColor::primary, 16, nameRow));
    placeName_ = makeLabel(QString(), TextStyle::body, nameRow);
    placeName_->setFont(Theme::font(TextStyle::body, QFont::Medium));
    row->addWidget(placeName_, 1);
  }
  layout->addWidget(nameRow);

  map_ = new PlaceMapView(step);
  map_->setObjectName("place-map");
  map_->setFixedHeight(260);
  layout->addWidget(map_);

  auto* control = new QWidget(step);
  // Caption, value and slider share one container so that refresh() can hide them together for an
  // area.
  radiusControl_ = control;
  control->setObjectName("place-radius");
  {
    auto* column = new QVBoxLayout(control);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout();
    row->addWidget(makeLabel("Within", TextStyle::body, control));
    row->addStretch();
    // The desktop font's digits share one width, so the number does not jitter as it changes.
    radiusValue_ = makeLabel(QString(), TextStyle::body, control);
    radiusValue_->setObjectName("radius-value");
    row->addWidget(radiusValue_);
    column->addLayout(row);

    auto* sliderRow = new QHBoxLayout();
    sliderRow->setSpacing(8);
    auto* low = makeLabel(QString("%1 km").arg(SearchPlace::radiusRangeMin), TextStyle::caption, control);
    low->setObjectName("secondary");
    auto* high = makeLabel(QString("%1 km").arg(SearchPlace::radiusRangeMax), TextStyle::caption, control);
    high->setObjectName("secondary");
    slider_ = new QSlider(Qt::Horizontal, control);
    slider_->setObjectName("place-radius-slider");
    slider_->setAccessibleName("Radius");
    // The range is set before valueChanged is connected. Setting it can move the value, which
    // would otherwise run sliderMoved() and refresh() before save_ exists.
    slider_->setRange(static_cast<int>(SearchPlace::radiusRangeMin) * sliderTicksPerKm,
                      static_cast<int>(SearchPlace::radiusRangeMax) * sliderTicksPerKm);
    // An arrow key moves the radius by one full step and a page key by five, both converted into
    // slider ticks.
    slider_->setSingleStep(static_cast<int>(SearchPlace::radiusStep) * sliderTicksPerKm);
    slider_->setPageStep(static_cast<int>(SearchPlace::radiusStep) * sliderTicksPerKm * 5);
    sliderRow->addWidget(low);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(high);
    column->addLayout(sliderRow);
    connect(slider_, &QSlider::valueChanged, this, &PlaceSheet::sliderMoved);
  }
  layout->addWidget(control);

  auto* noteRow = new QHBoxLayout();
  noteRow->setSpacing(4);
  noteIcon_ = new QLabel(step);
  noteIcon_->setObjectName("note-warning");
  // The fixed size matters beyond looks: refresh() subtracts this width and the row's spacing of 4
  // when it works out how wide the note is.
  noteIcon_->setFixedSize(14, 14);
  noteRow->addWidget(noteIcon_, 0, Qt::AlignTop);
  note_ = makeLabel(QString(), TextStyle::caption, step);
  note_->setObjectName("note");
  note_->setWordWrap(true);
  noteRow->addWidget(note_, 1);
  layout->addLayout(noteRow);
  return step;
}

void PlaceSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once. Only the first time may set the starting state, or
  // hiding and showing the sheet would put the edited place back over the user's choice.
  if (!appeared_) {
    appeared_ = true;
    appear();
  }
}

void PlaceSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  const bool built = save_ != nullptr;
  // refresh() changes the palettes of child widgets but not that of the sheet, so it does not
  // bring this event back.
  if (built && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)) {
    refresh();
  }
}

void PlaceSheet::appear() {
  if (!editing_) {
    cityField_->setFocus(Qt::OtherFocusReason);
  } else {
    chosen_ = editing_;
    // A stored radius of 0, as save() writes for areas, falls back to the default so that the
    // slider has a usable value.
    radius_ = editing_->radiusKm > 0 ? static_cast<double>(editing_->radiusKm) : defaultRadiusKm;
    if (editing_->latitude && editing_->longitude) focusCamera(*editing_);
    // The sheet keeps the focus itself, so the window's activation does not hand it to
    // the city field as the first control in line.
    setFocus(Qt::OtherFocusReason);
  }
  refresh();
}

void PlaceSheet::choose(SearchPlace place, bool byName) {
  // A new city chosen while editing keeps the id of the edited place, so it remains the same
  // entry.
  if (editing_) place.id = editing_->id;
  // Read before refresh(), which hides the search step and thereby makes Qt move the focus
  // elsewhere.
  const bool fromSearchStep = searchStep_->isAncestorOf(focusWidget());
  chosen_ = std::move(place);
  chosenByName_ = byName;
  // Runs before the focus is set, because the slider must be visible by then and save_ must have
  // its new enabled state.
  refresh();
  if (chosen_->latitude && chosen_->longitude) focusCamera(*chosen_);
  // The focus leaves the hidden search step for the radius, whose arrows set it and which
  // leaves Return to "Add"/"Save"; the next control in line would be "Change City". An area
  // has no radius: the focus goes to "Add"/"Save" where it can be pressed.
  if (fromSearchStep && isRadiusStep()) slider_->setFocus(Qt::OtherFocusReason);
  // "Add"/"Save" is disabled for a duplicate and could not take the focus, so it goes to "Change
  // City" instead.
  if (fromSearchStep && isAreaStep()) (save_->isEnabled() ? save_ : changeCity_)->setFocus(Qt::OtherFocusReason);
}

void PlaceSheet::focusCamera(const SearchPlace& place) {
  if (auto camera = cameraFocusing(place, radius_)) map_->setCamera(*camera);
}

void PlaceSheet::termChanged(const QString& text) { lookup_->search(text.toStdString()); }

// Accepts any tick and snaps it to the step. With a step of 5, tick 253 means 25.3 km and becomes
// 25; refresh() then puts the handle on tick 250. Setting the camera again keeps the circle in
// view and drops any panning or zooming done before.
void PlaceSheet::sliderMoved(int ticks) {
  const double value = static_cast<double>(ticks) / sliderTicksPerKm;
  radius_ = value;
  const double snapped = snappedRadius(value);
  if (snapped != value) radius_ = snapped;
  if (chosen_) focusCamera(*chosen_);
  refresh();
}

// Goes back to the search step. radius_ is kept, so the next city starts with the distance set so
// far.
void PlaceSheet::changeCity() {
  chosen_.reset();
  chosenByName_ = false;
  cityField_->clear();
  // Clearing a field that is already empty emits no textChanged, as when a place was opened for
  // editing, so the lookup is cleared here as well.
  lookup_->clear();
  refresh();
  // Comes after refresh(), which makes the field visible again.
  cityField_->setFocus(Qt::OtherFocusReason);
}

void PlaceSheet::save() {
  // Without a choice there is nothing to hand over, and saved_ lets only the first call through.
  if (!chosen_ || saved_) return;
  SearchPlace place = *chosen_;
  // An area is searched by its name, without a radius.
  place.radiusKm = chosenByName_ ? 0 : static_cast<std::int64_t>(std::trunc(radius_));
  // Set before the callback, so that a second press or a call from inside onSave_ returns at once
  // instead of saving twice.
  saved_ = true;
  if (onSave_) onSave_(place);
  accept();
}

// Brings the widgets in line with the current state. It only derives and does not change the
// choice or the radius, so it can be called again at any time after build().
void PlaceSheet::refresh() {
  const bool radiusStep = isRadiusStep();
  const bool areaStep = isAreaStep();
  searchStep_->setVisible(!radiusStep && !areaStep);
  radiusStep_->setVisible(radiusStep || areaStep);
  map_->setVisible(!areaStep);
  radiusControl_->setVisible(!areaStep);
  changeCity_->setVisible(radiusStep || areaStep);

  const std::optional<SearchPlace> duplicated = duplicate();
  // Needs a position or a pick by name, and no other entry at the same spot.
  save_->setEnabled(chosen_ && (chosen_->latitude || chosenByName_) && !duplicated);

  // Cut to whole kilometres in the same way as in save(), so the number shown is the one that gets
  // stored.
  const long shownKm = static_cast<long>(std::trunc(radius_));
  radiusValue_->setText(QString("%1 km").arg(shownKm));
  {
    // Without the blocker, setValue() would call sliderMoved(), which moves the camera and calls
    // refresh() again, even when only the colours had changed.
    const QSignalBlocker quiet(slider_);
    // Rounded, not cut, since a product such as 249.9999 would otherwise land one tick too low.
    slider_->setValue(static_cast<int>(std::lround(radius_ * sliderTicksPerKm)));
  }
  map_->setRadiusKm(radius_);
  if (radiusStep || areaStep) {
    map_->setPlace(chosen_);
    placeName_->setText(QString::fromStdString(chosen_->name));
    if (duplicated) {
      note_->setText(QString("This search already looks in %1.").arg(QString::fromStdString(duplicated->name)));
    } else if (areaStep) {
      note_->setText(QString("Searched by its name, with no radius."));
    } else {
      note_->setText(QString("Postings further than %1 km from %2 are left out.")
                         .arg(shownKm)
                         .arg(QString::fromStdString(chosen_->name)));
    }
    noteIcon_->setVisible(duplicated.has_value());
    if (duplicated) {
      // The pixmap is sized in device pixels, 28 for 14 at double density, while the ratio set on
      // it keeps the drawing in units of 14. It is painted anew on each refresh, so the sign
      // follows a change of appearance.
      QPixmap warning(noteIcon_->size() * devicePixelRatioF());
      warning.setDevicePixelRatio(devicePixelRatioF());
      warning.fill(Qt::transparent);
      QPainter painter(&warning);
      drawNamedSymbol(painter, "exclamationmark.triangle", QRectF(QPointF(0, 0), QSizeF(noteIcon_->size())),
                      SystemColor::secondary.resolve(this));
      painter.end();
      noteIcon_->setPixmap(warning);
    }
    // A wrapped label in a fixed-size sheet needs its height for the width it really gets.
    const int noteWidth = sheetWidth - 40 - (duplicated ? noteIcon_->width() + 4 : 0);
    note_->setFixedHeight(note_->heightForWidth(noteWidth));
  }

  for (QLabel* label : findChildren<QLabel*>("secondary")) tint(label, SystemColor::secondary, this);
  for (QLabel* label : findChildren<QLabel*>("placeholder-description")) tint(label, SystemColor::secondary, this);
  tint(note_, SystemColor::secondary, this);
  tint(radiusValue_, Palette::accentText, this);
  {
    // The prominent action: the accent fill while it can be used, the plain look when not.
    QPalette palette = save_->palette();
    // Works on a copy of the button's palette, which takes effect only with the setPalette() that
    // follows.
    Theme::setProminentColours(palette, this);
    save_->setPalette(palette);
  }
  if (auto* divider = findChild<QFrame*>("divider")) {
    QPalette palette = divider->palette();
    palette.setColor(QPalette::WindowText, Brand::line.resolve(this));
    divider->setPalette(palette);
  }
}

// Shows the page that fits the state of the lookup. A running search is tested first, so hits of
// an earlier term are not offered while a new one is under way; the invitation page remains for
// when there is no search at all.
void PlaceSheet::refreshResults() {
  if (lookup_->isSearching()) {
    results_->setCurrentWidget(searchingPage_);
  } else if (lookup_->foundNothing()) {
    nothingTitle_->setText(QString("No Results for \u201C%1\u201D").arg(cityField_->text()));
    results_->setCurrentWidget(nothingPage_);
  } else if (!lookup_->hits().empty()) {
    // The rows are rebuilt from scratch, which keeps row numbers equal to indexes into hits(), as
    // the pick handler expects.
    hitList_->clear();
    // Besides the sheet's margins, 24 is taken off: 16 for the row's own left and right margins
    // and 8 to spare.
    const int rowWidth = sheetWidth - 40 - 24;
    for (const CityLookup::Hit& hit : lookup_->hits()) {
      auto* item = new QListWidgetItem(hitList_);
      auto* row = new QWidget(hitList_);
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(8, 5, 8, 5);
      column->setSpacing(0);
      // The row names the spelling that was found ("Munich (München), …"); the place is
      // saved under the hit's plain name.
      const QString title = QString::fromStdString(hit.title.empty() ? hit.name : hit.title);
      auto* name = makeLabel(QString(), TextStyle::body, row);
      // Shortened here because the label would not add the dots itself; the full title is kept for
      // the tooltip and for screen readers.
      name->setText(QFontMetrics(name->font()).elidedText(title, Qt::ElideRight, rowWidth));
      name->setToolTip(PlainText::toolTip(title));
      column->addWidget(name);
      if (!hit.detail.empty()) {
        auto* detail = makeLabel(QString(), TextStyle::caption, row);
        detail->setText(
            QFontMetrics(detail->font()).elidedText(QString::fromStdString(hit.detail), Qt::ElideRight, rowWidth));
        // Tinted while the row is built, since this label has no object name by which refresh()
        // could find it.
        tint(detail, SystemColor::secondary, this);
        column->addWidget(detail);
      }
      // Clicks fall through the row to the list, which then reports itemClicked.
      row->setAttribute(Qt::WA_TransparentForMouseEvents);
      // The list does not measure a widget set on an item, so the height is passed on by hand,
      // after the labels are in.
      item->setSizeHint(row->sizeHint());
      // The item's own text stays empty because the list would paint it beneath the row widget.
      // Screen readers get the title through the accessible role instead.
      item->setText(QString());
      item->setData(Qt::AccessibleTextRole, title);
      hitList_->setItemWidget(item, row);
    }
    // The first row is current: Return picks what the name means first (an area it names
    // rather than a town of that name).
    hitList_->setCurrentRow(0);
    results_->setCurrentWidget(hitList_);
  } else {
    results_->setCurrentWidget(emptyPage_);
  }
}

}  // namespace korvani
