// Writes cv-mira.pdf, the PDF fixture of the document tests: a blank first page (a
// scanned cover has no text either), then a CV with Cyrillic and Greek text, bullets and a
// two-column table, in an embedded font so every letter has its Unicode meaning.
//
//   cmake --build build --target make-cv-pdf
//   QT_QPA_PLATFORM=offscreen build/Tests/make-cv-pdf Tests/Fixtures/cv/cv-mira.pdf

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-cv-pdf OUTPUT.pdf\n");
    return 2;
  }
  QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  writer.setCreator("Korvani test fixture");
  writer.setTitle("CV");

  QPainter painter(&writer);
  writer.newPage();  // the first page stays blank

  QFont heading("DejaVu Sans", 18, QFont::Bold);
  QFont section("DejaVu Sans", 13, QFont::Bold);
  QFont body("DejaVu Serif", 10);
  int y = 60;
  const int left = 60;
  auto line = [&](const QFont& font, const QString& text, int indent = 0, int after = 16) {
    painter.setFont(font);
    painter.drawText(left + indent, y, text);
    y += after;
  };

  line(heading, QString::fromUtf8("Mira Søndergaard-Ivanova"), 0, 22);
  line(body, QString::fromUtf8("Backend Developer · Aarhus, Denmark · mira@example.org"), 0, 24);
  line(body, QString::fromUtf8("Seven years of payment and logistics systems in Go and Python; café-hopping cyclist."), 0, 28);

  line(section, "Experience", 0, 20);
  line(body, QString::fromUtf8("• Senior Backend Developer, Fjordpay A/S (2022 to present): Go, PostgreSQL, Kafka."), 12);
  line(body, QString::fromUtf8("• Backend Developer, Müller & Sønner Logistik GmbH (2018 to 2022)"), 12);
  line(body, QString::fromUtf8("• Junior Developer, Ørsted Data ApS (2016 to 2018)"), 12, 28);

  line(section, "Languages", 0, 12);
  const QString rows[][2] = {{"Language", "Level"},
                             {"Danish", "Native"},
                             {QString::fromUtf8("Русский"), QString::fromUtf8("Родной")},
                             {QString::fromUtf8("Ελληνικά"), "B2"},
                             {"English", "C1"}};
  const int cellWidth = 150, cellHeight = 20;
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 2; ++c) {
      const QRect cell(left + c * cellWidth, y + r * cellHeight, cellWidth, cellHeight);
      painter.drawRect(cell);
      painter.setFont(r == 0 ? QFont("DejaVu Sans", 10, QFont::Bold) : body);
      painter.drawText(cell.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, rows[r][c]);
    }
  }
  y += 5 * cellHeight + 28;

  line(section, "Education", 0, 20);
  line(body, QString::fromUtf8("MSc Computer Science – Aarhus Universitet, 2016"));
  return painter.end() ? 0 : 1;
}
