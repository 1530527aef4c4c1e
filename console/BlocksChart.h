// The chart above the history: blocks per day over the last 30 days, one stacked bar a day, one
// colour a reason (a malicious site in red, an adult site in purple, the harmless test address
// in grey). Drawn from what the history tab lists (BlockCounts.h), so an account in service mode
// sees its own blocks, as its list does.
#pragma once

#include <QtCharts/QChartView>

#include "store/BlockCounts.h"

namespace gx {

inline constexpr int kChartDays = 30;

class BlocksChart : public QChartView {
    Q_OBJECT
  public:
    explicit BlocksChart(QWidget* parent = nullptr);

    // Draws these counts in place of the ones shown.
    void Show(const BlockCounts& counts);
    // What is drawn: per reason (UTF-8), the count of each day, the oldest first.
    std::vector<std::pair<QString, std::vector<int>>> Drawn() const;
};

}  // namespace gx
