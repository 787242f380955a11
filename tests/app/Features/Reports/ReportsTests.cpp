/*
 * Checks how security alerts become report figures, chart axes and CSV or JSON exports, first
 * through plain functions and then through the widget that shows them. Two builders make alerts
 * and records placed in time around one fixed noon, which also serves as the present moment. The
 * export tests replace the save dialog, the disk and the messages with a recording probe, so a run
 * can be followed from the question asked to the bytes handed over. The view tests reuse that
 * probe with a fixed clock and a UTC calendar.
 */
#include <gtest/gtest.h>


#include <QMenu>
#include <QChart>
#include <QChartView>
#include <QPushButton>
#include <QValueAxis>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/Features/Reports/ReportsLogic.hpp"
#include "app/Features/Reports/ReportsView.hpp"
#include "app/Features/EventDetail/EventExport.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

// Passed as "now" wherever a period is computed, so an offset such as kNoon - 60 reads directly as
// an age of one minute.
constexpr double kNoon = 1'736'942'400;  // 2025-01-15 12:00:00 UTC

// Builds the export-side form of an alert, whose severity is a plain string. The default app
// "Claude" is written out as "Claude Desktop" by both exports, so the expected texts below differ
// from the value stored here.
AlertRecord record(std::string title, std::string severity, double timestamp,
                   std::optional<std::string> target = std::nullopt, std::string app = "Claude") {
    AlertRecord r;
    r.id = UUID::random();
    r.title = std::move(title);
    r.body = "corps";
    r.severity = std::move(severity);
    r.timestamp = timestamp;
    r.appName = std::move(app);
    r.appIcon = "app";
    r.target = std::move(target);
    return r;
}

// Builds the application-side form, with a typed severity and a status. Tests feed it to
// ReportsLogic::records or to the shell state, whereas the pure export tests start from record().
SecurityAlert alert(std::string title, DSStatusKind severity, double timestamp,
                    std::optional<std::string> target = std::nullopt,
                    SecurityAlert::Status status = SecurityAlert::Status::new_) {
    SecurityAlert a;
    a.title = std::move(title);
    a.body = "corps";
    a.severity = severity;
    a.timestamp = timestamp;
    a.appName = "Claude";
    a.appIcon = "app";
    a.target = std::move(target);
    a.status = status;
    return a;
}

TEST(ReportsLogicTest, RecordsNormaliseTitlesAndKeepEveryStatus) {
    // The two alerts are ignored and resolved, and both must come out: a report counts what
    // happened, whatever the user did about it since. The known English title is replaced by its
    // French wording, while a title with no such match passes through unchanged.
    const auto records = ReportsLogic::records({
        alert("Prompt injection attempt", DSStatusKind::success, kNoon - 10, std::nullopt,
              SecurityAlert::Status::ignored),
        alert("Titre libre", DSStatusKind::critical, kNoon - 20, "/tmp/x", SecurityAlert::Status::resolved),
    });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, "Tentative d'injection de prompt");
    EXPECT_EQ(records[0].severity, "success");
    EXPECT_EQ(records[1].title, "Titre libre");
    EXPECT_EQ(records[1].target, std::optional<std::string>("/tmp/x"));
}

TEST(ReportsLogicTest, PeriodsAndFileNames) {
    // The lengths are whole days in seconds: 7 × 86400 = 604800 and 30 × 86400 = 2592000.
    EXPECT_EQ(seconds(ReportPeriod::last24h), 86400);
    EXPECT_EQ(seconds(ReportPeriod::last7d), 604800);
    EXPECT_EQ(seconds(ReportPeriod::last30d), 2592000);
    EXPECT_EQ(reportPeriodFrom("7 jours"), ReportPeriod::last7d);
    // The label must match exactly, capitals included; a near miss gives no period instead of a
    // default one.
    EXPECT_EQ(reportPeriodFrom("7 Jours"), std::nullopt);
    EXPECT_EQ(ReportsLogic::suggestedFileName(ReportPeriod::last24h, ReportExportFormat::csv), "alertes-24-heures.csv");
    EXPECT_EQ(ReportsLogic::suggestedFileName(ReportPeriod::last7d, ReportExportFormat::csv), "alertes-7-jours.csv");
    EXPECT_EQ(ReportsLogic::suggestedFileName(ReportPeriod::last7d, ReportExportFormat::json), "alertes-7-jours.json");
    EXPECT_EQ(ReportsLogic::suggestedFileName(ReportPeriod::last30d, ReportExportFormat::json), "alertes-30-jours.json");
}

TEST(ReportsLogicTest, InPeriodLeavesOutTheFutureAndCountsExactSeverities) {
    // Records sit on both sides of each bound. With now at kNoon, "a" is 60 seconds ahead and
    // drops out, "c" is exactly 86400 seconds old and stays, "d" is one second older and drops
    // out, and "e" at the present instant stays.
    const std::vector<AlertRecord> records = {
        record("a", "critical", kNoon + 60), record("b", "critical", kNoon - 60), record("c", "warning", kNoon - 86400),
        record("d", "info", kNoon - 86401), record("e", "neutral", kNoon)};
    const auto day = ReportsLogic::inPeriod(records, ReportPeriod::last24h, kNoon);
    ASSERT_EQ(day.size(), 3u);
    // The first survivor is "b", since "a" before it was filtered out and the input order is kept.
    EXPECT_EQ(day[0].title, "b");
    // One and not two, because the future critical record was already removed from the list being
    // counted.
    EXPECT_EQ(ReportsLogic::count(day, "critical"), 1);
    EXPECT_EQ(ReportsLogic::count(day, "warning"), 1);
}

TEST(ReportsLogicTest, JSONIsWrittenLikeThePlatformSerialiser) {
    // Equal instants keep their order; the oldest comes first.
    const auto later = record("=SOMME(A1)", "warning", kNoon, "/Users/léa/.ssh/id \"rsa\"", "Cursor");
    const auto first = record("Titre", "critical", kNoon - 3600);
    auto second = record("Autre", "info", kNoon - 3600);
    second.body = "ligne\n\x01\\fin";
    const auto json = ReportsLogic::json({later, first, second});
    ASSERT_TRUE(json);
    // The comparison is on exact text, so spacing counts too: two-space indents, a space on both
    // sides of the colon and keys in alphabetical order. A record without a target has no "target"
    // key at all, rather than a null. The title starting with an equals sign stays as typed,
    // unlike in the CSV form.
    EXPECT_EQ(*json,
              "[\n"
              "  {\n"
              "    \"app\" : \"Claude Desktop\",\n"
              "    \"body\" : \"corps\",\n"
              "    \"date\" : \"2025-01-15T11:00:00Z\",\n"
              "    \"severity\" : \"critical\",\n"
              "    \"title\" : \"Titre\"\n"
              "  },\n"
              "  {\n"
              "    \"app\" : \"Claude Desktop\",\n"
              "    \"body\" : \"ligne\\n\\u0001\\\\fin\",\n"
              "    \"date\" : \"2025-01-15T11:00:00Z\",\n"
              "    \"severity\" : \"info\",\n"
              "    \"title\" : \"Autre\"\n"
              "  },\n"
              "  {\n"
              "    \"app\" : \"Cursor\",\n"
              "    \"body\" : \"corps\",\n"
              "    \"date\" : \"2025-01-15T12:00:00Z\",\n"
              "    \"severity\" : \"warning\",\n"
              "    \"target\" : \"\\/Users\\/léa\\/.ssh\\/id \\\"rsa\\\"\",\n"
              "    \"title\" : \"=SOMME(A1)\"\n"
              "  }\n"
              "]");
    // An empty list still gives a valid array, with a blank line between its brackets.
    EXPECT_EQ(*ReportsLogic::json({}), "[\n\n]");
    auto broken = first;
    // These two bytes are not valid UTF-8, so no JSON text can represent them. The result is then
    // empty and the caller has to test it before reading it.
    broken.appName = std::string("\xff\xfe");
    EXPECT_FALSE(ReportsLogic::json({broken}));
}

TEST(ReportsLogicTest, CSVDefusesFormulasAndQuotesEveryField) {
    // The fields begin with the characters a spreadsheet may take as the start of a formula:
    // equals, at, minus and plus. Each gets a leading apostrophe, so "=1+1" is written as "'=1+1".
    // The check applies to the title, the application and the target alike.
    const auto csv = ReportsLogic::csv({
        record("=1+1", "warning", kNoon, std::nullopt, "@app"),
        record("dit \"non\"; puis\nfin", "critical", kNoon - 60, "-rf"),
        record("+x", "info", kNoon),
    });
    // The second record is a minute older and therefore comes first, while the two at noon keep
    // their input order. Inner quotes are doubled, and the semicolon and line break inside the
    // title are harmless because the field is quoted. The header is the one line without quotes,
    // and a missing target becomes an empty quoted field so the column count stays at five.
    EXPECT_EQ(csv,
              "date;gravité;titre;application;cible\n"
              "\"2025-01-15T11:59:00Z\";\"critique\";\"dit \"\"non\"\"; puis\nfin\";\"Claude Desktop\";\"'-rf\"\n"
              "\"2025-01-15T12:00:00Z\";\"avertissement\";\"'=1+1\";\"'@app\";\"\"\n"
              "\"2025-01-15T12:00:00Z\";\"information\";\"'+x\";\"Claude Desktop\";\"\"\n");
    EXPECT_EQ(ReportsLogic::csv({}), "date;gravité;titre;application;cible\n");
    // In English, the whole table is: its header, severities and titles.
    Localized::useEnglish();
    const auto english = ReportsLogic::csv({record("Changement dans une zone sensible", "critical", kNoon)});
    // The translation table is shared by the whole process, so the French texts are put back as
    // soon as the English CSV has been built.
    Localized::setTable({});
    EXPECT_EQ(english, "date;severity;title;app;target\n"
                       "\"2025-01-15T12:00:00Z\";\"critical\";\"Change in a sensitive zone\";\"Claude Desktop\";\"\"\n");
}

TEST(ReportsLogicTest, SpokenSeriesAndSubtitles) {
    // The spoken text names the time of each bucket, so the zone is pinned for the duration of the
    // test.
    test::ScopedTimeZone utc("UTC");
    // After the start time, the counts go from least to most severe: {2, 1, 0} is two
    // informations, one warning and no critical. Speech turns this round, with the most severe
    // first and zero counts left out. The total of 6 passed below is 2 + 1 + 3.
    std::vector<AlertReport::DayCount> buckets = {{kNoon - 7200, 0, 0, 0}, {kNoon - 3600, 2, 1, 0}, {kNoon, 0, 0, 3}};
    const auto spoken = ReportsLogic::spokenSeries(buckets, true, 6, 3);
    // A search backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(spoken.rfind("6 alertes, dont 3 critiques. ", 0), 0u) << spoken;
    // The empty bucket says nothing; the others come in order.
    const auto warning = spoken.find(" : 1 avertissement, 2 informations. ");
    const auto critical = spoken.find(" : 3 critiques");
    ASSERT_NE(warning, std::string::npos) << spoken;
    ASSERT_NE(critical, std::string::npos) << spoken;
    EXPECT_LT(warning, critical);
    EXPECT_TRUE(spoken.ends_with(" : 3 critiques")) << spoken;
    // The next separator after the warning entry must be the one of the critical entry, so nothing
    // else is spoken between them.
    EXPECT_EQ(spoken.find(" : ", warning + 1), critical) << spoken;
    // The chart covers the period chosen: its subtitle says its unit only.
    for (const auto& [window, french, english] : std::vector<std::tuple<AlertReport::ChartWindow, std::string, std::string>>{
             {{2592000, false}, "Nombre d'alertes par jour et par gravité", "Number of alerts per day and severity"},
             {{86400, true}, "Nombre d'alertes par heure et par gravité", "Number of alerts per hour and severity"}}) {
        Localized::setTable({});
        EXPECT_EQ(ReportsLogic::chartSubtitle(window), french);
        Localized::useEnglish();
        EXPECT_EQ(ReportsLogic::chartSubtitle(window), english);
    }
    Localized::setTable({});
    // The width is the count's share of the largest: 200 × 3 / 6 = 100. With a largest count of
    // zero the result is 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(ReportsLogic::barWidth(200, 3, 6), 100);
    EXPECT_DOUBLE_EQ(ReportsLogic::barWidth(200, 0, 0), 0);
}

// Takes the place of the dialogs and the disk during an export, recording what was asked and what
// was produced. An unset destination acts as a cancelled dialog, and failWrite makes the write
// report an error.
struct ExportProbe {
    std::optional<std::string> destination;
    QString askedTitle, askedName;
    std::optional<ReportExportFormat> askedFormat;
    std::vector<QString> errors, saved;
    std::vector<std::pair<std::string, std::string>> writes;
    bool failWrite = false;

    // The callbacks hold a pointer to this probe, not a copy. The probe must therefore outlive
    // whatever keeps the environment, and changing destination or failWrite afterwards affects
    // environments already handed out.
    AlertReportExport::Environment environment() {
        AlertReportExport::Environment e;
        e.chooseDestination = [this](const QString& title, const QString& name, ReportExportFormat format) {
            askedTitle = title;
            askedName = name;
            askedFormat = format;
            return destination;
        };
        e.write = [this](const std::string& path, const std::string& bytes) -> std::expected<void, std::string> {
            // Fails before recording anything, so writes holds successful writes alone.
            if (failWrite) return std::unexpected(std::string("disque plein"));
            writes.emplace_back(path, bytes);
            return {};
        };
        e.showError = [this](const QString& message) { errors.push_back(message); };
        e.showSaved = [this](const QString& message) { saved.push_back(message); };
        return e;
    }
};

TEST(ReportsLogicTest, CountAxisHasWholeStepsOverTheTallestBar) {
    struct Row {
        long long tallest;
        ReportsLogic::CountScale scale;
    };
    // Each row gives the tallest bar, then the expected top and step. For 7, steps of 1 would need
    // seven intervals, so the step is 2 and the top is rounded up to 8. For 26, steps of 5 would
    // need six, so it becomes 10 with a top of 30. With no alerts the top is still 1, which keeps
    // the axis from having zero height.
    for (const Row& row : {Row{0, {1, 1}}, Row{1, {1, 1}}, Row{2, {2, 1}}, Row{5, {5, 1}}, Row{6, {6, 2}},
                           Row{7, {8, 2}}, Row{11, {15, 5}}, Row{26, {30, 10}}, Row{480, {500, 100}}}) {
        const auto scale = ReportsLogic::countScale(row.tallest);
        EXPECT_EQ(scale, row.scale) << row.tallest;
        EXPECT_EQ(scale.top % scale.step, 0) << row.tallest;
        // At most five intervals, and the check just before makes the top a whole multiple of the
        // step, so the last gridline falls on the top.
        EXPECT_LE(scale.top / scale.step, 5) << row.tallest;
    }
}

TEST(ReportsLogicTest, TimeAxisMarksAreKeyedByPositionAndNeverRepeat) {
    test::ScopedTimeZone utc{"UTC"};
    const ReportCalendar calendar("UTC");
    // The default locale belongs to the whole process and decides the month names in the marks,
    // such as "janv.".
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Restores the locale from a destructor because a failed ASSERT returns from the test early,
    // and later tests would otherwise run in French.
    struct RestoreLocale {
        ~RestoreLocale() { QLocale::setDefault(QLocale::system()); }
    } restore;
    // Makes evenly spaced buckets with zero counts, since marks depend on the start times alone.
    // Despite its name it also builds days when the unit is 86400.
    auto hours = [](double first, int count, double unit) {
        std::vector<AlertReport::DayCount> buckets;
        for (int i = 0; i < count; ++i) buckets.push_back({first + i * unit, 0, 0, 0});
        return buckets;
    };
    // 24 hours ending with 12:00: every third hour, by its clock time.
    const auto day = ReportsLogic::axisMarks(hours(kNoon - 23 * 3600, 24, 3600), true, calendar);
    ASSERT_EQ(day.size(), 8u);
    EXPECT_EQ(day.front().index, 2);  // 15:00 the day before
    EXPECT_EQ(day.back().index, 23);  // 12:00 today
    EXPECT_EQ(day.back().text, "12:00");
    // 48 hours: the same clock times come twice, so each mark carries its day.
    const auto twoDays = ReportsLogic::axisMarks(hours(kNoon - 47 * 3600, 48, 3600), true, calendar);
    ASSERT_EQ(twoDays.size(), 4u);
    EXPECT_EQ(twoDays.back().index, 47);
    EXPECT_EQ(twoDays.back().text, "15 janv. 12:00");
    QStringList texts;
    for (const auto& mark : twoDays) texts << mark.text;
    // Removing duplicates must leave all four texts, which shows that adding the day was enough to
    // tell equal clock times apart.
    texts.removeDuplicates();
    EXPECT_EQ(texts.size(), 4);
    // Days: each of up to ten, then every third of thirty, ending on today.
    EXPECT_EQ(ReportsLogic::axisMarks(hours(kNoon - 6 * 86400, 7, 86400), false, calendar).size(), 7u);
    // Counting back by three from index 29 gives 29, 26 and so on down to 2, ten marks in all.
    // Starting from the end is what guarantees that today is labelled.
    const auto month = ReportsLogic::axisMarks(hours(kNoon - 29 * 86400, 30, 86400), false, calendar);
    ASSERT_EQ(month.size(), 10u);
    EXPECT_EQ(month.back().index, 29);
    EXPECT_EQ(month.back().text, "15 janv.");
    // A clock hour repeated by a change of time is marked once.
    const ReportCalendar paris("Europe/Paris");
    const double fallBack = 1'729'990'800;  // 2024-10-27 01:00 UTC: 03:00 CEST becomes 02:00 CET
    // The six buckets start at 22:00 UTC, which is midnight in Paris. Their local times read 0:00,
    // 1:00, 2:00, 2:00, 3:00 and 4:00, so the third and fourth share a label although they are an
    // hour apart.
    const auto repeated = ReportsLogic::axisMarks(hours(fallBack - 3 * 3600, 6, 3600), true, paris);
    QStringList repeatedTexts;
    for (const auto& mark : repeated) repeatedTexts << mark.text;
    // removeDuplicates returns how many entries it removed, so 0 means that no label came twice.
    EXPECT_EQ(repeatedTexts.removeDuplicates(), 0) << repeatedTexts.join(u' ').toStdString();
}

TEST(ReportsLogicTest, FittingMarksKeepEveryFewCountingBackFromTheLast) {
    std::vector<ReportsLogic::AxisMark> seven;
    // The text equals the index, and only the index is compared; the width of the texts is passed
    // separately as 40.
    for (int i = 0; i < 7; ++i) seven.push_back({i, QString::number(i)});
    const auto indices = [](const std::vector<ReportsLogic::AxisMark>& marks) {
        std::vector<int> out;
        for (const auto& m : marks) out.push_back(m.index);
        return out;
    };
    // Each of 7 labels gets 560 ÷ 8 − 10 = 60: a 40-wide text fits.
    EXPECT_EQ(indices(ReportsLogic::fittingMarks(seven, 560, 40, 10)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // 280 ÷ 8 − 10 = 25 is too little; every second mark: 280 ÷ 5 − 10 = 46.
    EXPECT_EQ(indices(ReportsLogic::fittingMarks(seven, 280, 40, 10)), (std::vector<int>{0, 2, 4, 6}));
    // Every second mark leaves 150 ÷ 5 − 10 = 20 and every third 150 ÷ 4 − 10 = 27.5, both too
    // little. Every fourth leaves two marks with 150 ÷ 3 − 10 = 40, an exact fit that is accepted.
    // Index 6 is always kept, hence 2 and 6 rather than 0 and 4.
    EXPECT_EQ(indices(ReportsLogic::fittingMarks(seven, 150, 40, 10)), (std::vector<int>{2, 6}));
    // Too narrow for any two: the last alone.
    EXPECT_EQ(indices(ReportsLogic::fittingMarks(seven, 20, 40, 10)), std::vector<int>{6});
    EXPECT_TRUE(ReportsLogic::fittingMarks({}, 500, 40, 10).empty());
}

TEST(AlertReportExportTest, CancelFailureAndSuccess) {
    const std::vector<AlertRecord> records = {record("Titre", "critical", kNoon)};
    ExportProbe probe;
    // No destination is set yet, so this run is a cancelled dialog. The title and suggested name
    // are still asked for, but there is no write, no error and no confirmation.
    AlertReportExport::run(ReportExportFormat::csv, ReportPeriod::last7d, records, probe.environment());
    EXPECT_EQ(probe.askedTitle, "Exporter les alertes");
    EXPECT_EQ(probe.askedName, "alertes-7-jours.csv");
    EXPECT_TRUE(probe.writes.empty());
    EXPECT_TRUE(probe.errors.empty());

    EXPECT_TRUE(probe.saved.empty());

    // From here on the dialog answers with this path, for the later runs as well. Nothing is
    // created there, because the probe's write just stores the bytes.
    probe.destination = "/tmp/out.json";
    AlertReportExport::run(ReportExportFormat::json, ReportPeriod::last7d, records, probe.environment());
    ASSERT_EQ(probe.writes.size(), 1u);
    EXPECT_EQ(probe.writes[0].second, *ReportsLogic::json(records));
    EXPECT_EQ(probe.saved, std::vector<QString>{"Enregistré : /tmp/out.json"});

    // The file names the app as the screens do: an alert of unknown origin, stored as
    // "Système", reads "Origine inconnue" in both forms, and the confirmation has nothing to
    // explain.
    auto unknown = records;
    unknown.push_back(record("Titre", "warning", kNoon));
    unknown.back().appName = "Système";
    unknown.back().origin = ActivityEventRecord::Origin::unknown;
    AlertReportExport::run(ReportExportFormat::csv, ReportPeriod::last7d, unknown, probe.environment());
    ASSERT_EQ(probe.writes.size(), 2u);
    // The separators around the quoted name make sure it fills a whole CSV field rather than
    // appearing inside another one.
    EXPECT_NE(probe.writes[1].second.find(";\"Origine inconnue\";"), std::string::npos) << probe.writes[1].second;
    EXPECT_EQ(probe.writes[1].second.find("Système"), std::string::npos);
    EXPECT_NE(ReportsLogic::json(unknown)->find("\"app\" : \"Origine inconnue\""), std::string::npos);
    ASSERT_EQ(probe.saved.size(), 2u);
    EXPECT_EQ(probe.saved[1], "Enregistré : /tmp/out.json");

    // The destination is still set, so the run gets past the dialog and stops at the write. The
    // error text reaches the user unchanged, and the number of confirmations stays at the two from
    // before.
    probe.failWrite = true;
    AlertReportExport::run(ReportExportFormat::csv, ReportPeriod::last7d, records, probe.environment());
    EXPECT_EQ(probe.errors, std::vector<QString>{"disque plein"});
    EXPECT_EQ(probe.saved.size(), 2u);
}

// The save dialogs start in the user's documents folder when there is one, else in the
// home folder; never in the folder the app started in.
TEST(AlertReportExportTest, SaveDialogsStartInTheDocumentsFolder) {
    test::TempDir home{"/tmp/s12-home-XXXXXX"};
    test::ScopedEnv env{"HOME", home.path()};
    // The desktop's folder settings are read from the configuration directory, so it is moved
    // under the temporary home too. Otherwise the settings of the person running the tests would
    // decide the result.
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path() + "/.config"};
    // No Documents folder exists yet in the new home, so the path falls back to the home folder
    // itself.
    EXPECT_EQ(EventExport::startPath(QStringLiteral("alertes-7-jours.csv")).toStdString(),
              home.path() + "/alertes-7-jours.csv");
    std::filesystem::create_directories(home.path() + "/Documents");
    EXPECT_EQ(EventExport::startPath(QStringLiteral("alertes-7-jours.csv")).toStdString(),
              home.path() + "/Documents/alertes-7-jours.csv");
    // The folder the desktop names as the documents folder.
    std::filesystem::create_directories(home.path() + "/.config");
    std::filesystem::create_directories(home.path() + "/Dokumente");
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // startPath reads it. Both Documents and Dokumente exist by now, so the expected path shows
    // that the configured name wins over the usual one.
    std::ofstream(home.path() + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(EventExport::startPath(QStringLiteral("a.json")).toStdString(), home.path() + "/Dokumente/a.json");
}

TEST(AlertReportExportTest, LiveWriteReplacesAnExistingFileWhole) {
    std::string pattern = "/tmp/s12-XXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on pattern holds the name of
    // the directory it created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/alertes.csv";
    // The old content is far longer than the new, so a write that failed to shorten the file would
    // leave a visible tail of x characters.
    std::ofstream(path) << std::string(5000, 'x');
    const auto environment = AlertReportExport::Environment::live(nullptr);
    ASSERT_TRUE(environment.write(path, "date;gravité;titre;application;cible\n"));
    std::stringstream read;
    read << std::ifstream(path).rdbuf();
    EXPECT_EQ(read.str(), "date;gravité;titre;application;cible\n");
    // Under a regular file nothing can be written: the error comes back.
    EXPECT_FALSE(environment.write(path + "/alertes.csv", "x"));
    std::filesystem::remove_all(pattern);
}

// Runs the real view against a test shell whose state supplies alerts and zones. Tests create the
// view as a local variable, so it is destroyed before the probe and the shell it refers to.
class ReportsViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    ExportProbe probe;
    test::ScopedTimeZone utc{"UTC"};

    // Fixes the three things the view would otherwise take from the machine: the export dialogs
    // and disk, the present time and the calendar that cuts time into days or hours.
    ReportsView::Environment environment() {
        return {probe.environment(), [] { return kNoon; }, [] { return ReportCalendar("UTC"); }};
    }
    static std::vector<QString> tileValues(const ReportsView& view) {
        std::vector<QString> out;
        for (auto* tile : view.tiles()) out.push_back(tile->valueLabel()->text());
        return out;
    }
};

TEST_F(ReportsViewTest, EmptyPeriod) {
    // The one alert lies an hour ahead of the fixed clock. The state is therefore not empty, yet
    // the period is, and the view must show its empty form.
    shell.state->setAlerts({alert("Futur", DSStatusKind::critical, kNoon + 3600)});
    ReportsView view(*shell.state, environment());
    EXPECT_EQ(view.period(), ReportPeriod::last30d);
    EXPECT_EQ(view.periodPicker()->currentIndex(), 2);
    EXPECT_EQ(tileValues(view), (std::vector<QString>{"0", "0", "0"}));
    EXPECT_EQ(view.emptyTexts(), (std::vector<QString>{"Aucune alerte sur cette période.", "Aucune alerte sur cette période.",
                                                       "Aucune alerte dans une zone sensible sur cette période."}));
    // With nothing to draw there is no chart at all, so callers have to check the pointer before
    // using it.
    EXPECT_EQ(view.chart(), nullptr);
    EXPECT_FALSE(view.exportButton()->isEnabled());
    EXPECT_EQ(view.windowTitle(), "Rapports");
}

TEST_F(ReportsViewTest, CountsChartAndRankingsFollowThePeriod) {
    SensitiveZone zone;
    zone.label = "Clés";
    zone.path = "/Users/u/.ssh";
    shell.state->setSensitiveZones({zone});
    // The first two titles are the raw and the French form of the same alert. One target is a file
    // inside the zone and the other is the zone folder itself, while the third alert is resolved,
    // three days old and outside the zone.
    shell.state->setAlerts({
        alert("Prompt injection attempt", DSStatusKind::critical, kNoon - 600, "/Users/u/.ssh/id"),
        alert("Tentative d'injection de prompt", DSStatusKind::warning, kNoon - 7200, "/Users/u/.ssh"),
        alert("Autre", DSStatusKind::info, kNoon - 3 * 86400, "/tmp/x", SecurityAlert::Status::resolved),
    });
    ReportsView view(*shell.state, environment());
    EXPECT_EQ(tileValues(view), (std::vector<QString>{"3", "1", "1"}));
    ASSERT_NE(view.chart(), nullptr);
    EXPECT_EQ(view.chartBuckets().size(), 30u);  // 30 days, the empty ones included
    EXPECT_EQ(view.chartSubtitle()->text(), "Nombre d'alertes par jour et par gravité");
    ASSERT_EQ(view.titleRows().size(), 2u);
    // Titles are grouped after normalising, so the two forms make one row with a count of 2. Bar
    // lengths are relative to the largest row: 2 / 2 = 1.0 and 1 / 2 = 0.5.
    EXPECT_EQ(view.titleRows()[0]->entry(), (AlertReport::LabelCount{"Tentative d'injection de prompt", 2}));
    EXPECT_DOUBLE_EQ(view.titleRows()[0]->fraction(), 1.0);
    EXPECT_DOUBLE_EQ(view.titleRows()[1]->fraction(), 0.5);
    ASSERT_EQ(view.zoneRows().size(), 1u);
    // The row carries the label of the zone rather than its path, and counts both the folder and
    // the file below it.
    EXPECT_EQ(view.zoneRows()[0]->entry(), (AlertReport::LabelCount{"Clés", 2}));
    EXPECT_TRUE(view.exportButton()->isEnabled());

    view.setPeriod(ReportPeriod::last7d);
    EXPECT_EQ(view.chartBuckets().size(), 7u);
    view.setPeriod(ReportPeriod::last24h);
    // Narrowing to 24 hours drops the alert from three days ago, so the total falls from 3 to 2,
    // and the chart changes from daily to hourly bars.
    EXPECT_EQ(tileValues(view), (std::vector<QString>{"2", "1", "1"}));
    EXPECT_EQ(view.chartBuckets().size(), 24u);
    EXPECT_EQ(view.chartSubtitle()->text(), "Nombre d'alertes par heure et par gravité");

    // Every alert of the period within 40 hours: still the seven days asked for.
    shell.state->setAlerts({alert("Autre", DSStatusKind::info, kNoon - 40 * 3600)});
    view.setPeriod(ReportPeriod::last7d);
    EXPECT_EQ(view.chartBuckets().size(), 7u);
    EXPECT_EQ(view.chartSubtitle()->text(), "Nombre d'alertes par jour et par gravité");
}

// Alerts of the last hours stand as bars in the chart of every period: the chart is drawn
// and its critical colour shows inside the plot.
TEST_F(ReportsViewTest, RecentAlertsShowAsBarsUnderEveryPeriod) {
    // Both within the hour before now: one bar of two.
    shell.state->setAlerts({alert("Critique 1", DSStatusKind::critical, kNoon - 1800),
                            alert("Critique 2", DSStatusKind::critical, kNoon - 1200)});
    ReportsView view(*shell.state, environment());
    view.resize(1000, 900);
    view.show();
    for (const ReportPeriod period : {ReportPeriod::last30d, ReportPeriod::last7d, ReportPeriod::last24h}) {
        view.setPeriod(period);
        // Lets pending layout and paint events run, so the image taken below shows the chart for
        // the period just chosen.
        QCoreApplication::processEvents();
        ASSERT_NE(view.chart(), nullptr) << rawValue(period);
        QChartView* chart = view.chart();
        // A fixed size gives the pixel threshold below the same basis for each of the three
        // periods.
        chart->resize(800, 220);
        const QImage image = chart->grab().toImage();
        const QColor critical = DSColors::critical().resolved();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); std::abs(c.red() - critical.red()) < 8 &&
                                                             std::abs(c.green() - critical.green()) < 8 &&
                                                             std::abs(c.blue() - critical.blue()) < 8)
                    ++red;
        // The legend's marker alone is a few dozen pixels; bars are taller than that.
        EXPECT_GT(red, 300) << rawValue(period);
        // The count axis reads whole numbers: 0, 1, 2.
        auto* counts = qobject_cast<QValueAxis*>(chart->chart()->axes(Qt::Vertical).value(0));
        ASSERT_NE(counts, nullptr);
        // Two alerts in one bar give a top of 2 with a step of 1. The tick count includes both
        // ends, so it is 2 / 1 + 1 = 3.
        EXPECT_EQ(counts->max(), 2);
        EXPECT_EQ(counts->tickCount(), 3);
    }
}

TEST_F(ReportsViewTest, ExportMenuWritesThePeriodInTheChosenFormat) {
    shell.state->setAlerts({alert("Titre", DSStatusKind::critical, kNoon - 60)});
    ReportsView view(*shell.state, environment());
    view.setPeriod(ReportPeriod::last7d);
    probe.destination = "/tmp/a.csv";
    ASSERT_EQ(view.exportMenu()->actions().size(), 2);
    EXPECT_EQ(view.exportMenu()->actions()[0]->text(), "Exporter en CSV");
    // Triggering the action directly runs the same handler as a click, without opening a menu that
    // would wait for input.
    view.exportMenu()->actions()[0]->trigger();
    EXPECT_EQ(probe.askedName, "alertes-7-jours.csv");
    ASSERT_EQ(probe.writes.size(), 1u);
    // The bytes must equal the CSV of the records the view itself holds for the period, which ties
    // the menu to the same selection as the screen.
    EXPECT_EQ(probe.writes[0].second, ReportsLogic::csv(view.inPeriod()));
    view.exportMenu()->actions()[1]->trigger();
    EXPECT_EQ(probe.askedName, "alertes-7-jours.json");
    EXPECT_EQ(probe.askedFormat, ReportExportFormat::json);
}

}  // namespace
}  // namespace quorrin
