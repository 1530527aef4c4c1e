/*
 * Draws block counts as a stacked bar chart. The constructor styles the chart once and shows empty
 * counts. Show then rebuilds the series and both axes from a BlockCounts on every call, and Drawn
 * reads the bar sets back. Each reason becomes one bar set, coloured from its text, holding one
 * value per day. The day totals set the height of the value axis.
 */
#include "console/BlocksChart.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "platform/codepage/Cp1252.h"

namespace gx {
namespace {

constexpr char kChartTitle[] = "Blocages des 30 derniers jours";

// Two reasons match exactly and the test address matches by prefix, so any text after "URL de
// test" keeps the grey. Every other reason falls back to blue.
QColor ColourOf(const QString& reason) {
    if (reason == QLatin1String("Site malveillant")) {
        return QColor(0xd9, 0x53, 0x4f);
    }
    if (reason == QLatin1String("Site adulte")) {
        return QColor(0x8e, 0x44, 0xad);
    }
    if (reason.startsWith(QLatin1String("URL de test"))) {
        return QColor(0x95, 0xa5, 0xa6);
    }
    return QColor(0x34, 0x98, 0xdb);
}

}  // namespace

BlocksChart::BlocksChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("BlocksChart"));
    setRenderHint(QPainter::Antialiasing);
    chart()->setTitle(QString::fromUtf8(kChartTitle));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    chart()->setTitleFont(small);
    chart()->legend()->setFont(small);
    chart()->legend()->setAlignment(Qt::AlignRight);
    chart()->setMargins(QMargins(2, 2, 2, 2));
    chart()->setBackgroundRoundness(0);
    Show(BlockCounts{});
}

void BlocksChart::Show(const BlockCounts& counts) {
    QChart* drawing = chart();
    // Show starts from a bare chart each time. The old series and axes go, and the axes are
    // deleted, so that repeated calls do not pile up axes or leak them.
    drawing->removeAllSeries();
    for (QAbstractAxis* axis : drawing->axes()) {
        drawing->removeAxis(axis);
        delete axis;
    }
    auto* series = new QStackedBarSeries;
    int highest = 0;
    // Holds one sum per day across all reasons, which is the height of that day's stacked column.
    // For example, 3 malicious and 2 adult blocks on a day give 5.
    std::vector<int> totals(counts.days.size(), 0);
    for (std::size_t r = 0; r < counts.reasons.size(); ++r) {
        const QString reason = QString::fromStdString(Cp1252ToUtf8(counts.reasons[r]));
        auto* bars = new QBarSet(reason);
        bars->setColor(ColourOf(reason));
        bars->setBorderColor(ColourOf(reason));
        for (std::size_t d = 0; d < counts.days.size(); ++d) {
            *bars << counts.days[d].counts[r];
            totals[d] += counts.days[d].counts[r];
        }
        series->append(bars);
    }
    for (const int total : totals) {
        highest = std::max(highest, total);
    }
    series->setBarWidth(0.8);
    drawing->addSeries(series);
    // A day's column is narrower than its date: the period's first and last days go in the
    // title instead, and the axis keeps one unlabelled category a day.
    auto* days = new QBarCategoryAxis;
    QStringList labels;
    for (std::size_t d = 0; d < counts.days.size(); ++d) {
        labels << QString::number(static_cast<int>(d));
    }
    days->append(labels);
    days->setLabelsVisible(false);
    days->setGridLineVisible(false);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.7);
    const auto dayText = [](const BlockDay& day) {
        return QStringLiteral("%1/%2")
            .arg(day.day, 2, 10, QLatin1Char('0'))
            .arg(day.month, 2, 10, QLatin1Char('0'));
    };
    drawing->setTitle(counts.days.empty()
                          ? QString::fromUtf8(kChartTitle)
                          : QString::fromUtf8(kChartTitle) + QStringLiteral(" (du %1 au %2)")
                                                                 .arg(dayText(counts.days.front()),
                                                                      dayText(counts.days.back())));
    drawing->addAxis(days, Qt::AlignBottom);
    series->attachAxis(days);
    auto* number = new QValueAxis;
    number->setLabelFormat(QStringLiteral("%d"));
    // With no blocks at all, highest is 0. The range still becomes 0..1, so the axis has a
    // non-empty span.
    number->setRange(0, std::max(highest, 1));
    // Never more ticks than whole numbers in the range, at most five. With highest 2 this gives
    // min(2, 4) + 1 = 3 ticks, at 0, 1 and 2. With highest 10 it gives 5 ticks.
    number->setTickCount(std::min(std::max(highest, 1), 4) + 1);
    number->setLabelsFont(small);
    drawing->addAxis(number, Qt::AlignLeft);
    series->attachAxis(number);
    // With no reasons there are no bar sets to name, so the legend is hidden.
    drawing->legend()->setVisible(!counts.reasons.empty());
}

std::vector<std::pair<QString, std::vector<int>>> BlocksChart::Drawn() const {
    std::vector<std::pair<QString, std::vector<int>>> drawn;
    for (QAbstractSeries* series : chart()->series()) {
        // Show adds exactly one series, always a QStackedBarSeries, which is why this cast holds.
        for (QBarSet* bars : static_cast<QStackedBarSeries*>(series)->barSets()) {
            std::vector<int> values;
            for (int i = 0; i < bars->count(); ++i) {
                values.push_back(static_cast<int>(bars->at(i)));
            }
            drawn.emplace_back(bars->label(), values);
        }
    }
    return drawn;
}

}  // namespace gx
