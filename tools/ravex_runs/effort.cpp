// Computational effort: the number of individuals that must be processed to find a solution
// with probability z, from the cumulative success of independent runs.
#include "runs.h"

#include <cmath>

// A ratio this close above an integer is that integer: ln(0.01) / ln(0.1) is exactly 2 in
// arithmetic but not always in floating point.
static const double RATIO_SLACK = 1e-9;

int64_t runs_required(const int successes, const int runs, const double z) {
    if (runs <= 0 || successes <= 0) return -1;
    if (successes >= runs) return 1;
    // 1 - P as the exact fraction of failed runs, not as 1 minus a rounded P.
    const double failing = static_cast<double>(runs - successes) / static_cast<double>(runs);
    const double ratio = std::log1p(-z) / std::log(failing);
    const double needed = std::ceil(ratio - RATIO_SLACK);
    return needed < 1.0 ? 1 : static_cast<int64_t>(needed);
}

std::vector<effort_row> effort_table(const std::vector<int> &successes, const int runs,
                                     const int64_t population, const double z) {
    std::vector<effort_row> rows;
    for (size_t i = 0; i < successes.size(); i++) {
        effort_row row{};
        row.generation = static_cast<int>(i);
        row.successes = successes[i];
        row.runs = runs;
        row.p_success = runs > 0 ? static_cast<double>(successes[i]) / runs : 0.0;
        row.runs_required = runs_required(successes[i], runs, z);
        row.effort = row.runs_required < 0
                         ? -1
                         : population * static_cast<int64_t>(i + 1) * row.runs_required;
        rows.push_back(row);
    }
    return rows;
}

int minimum_effort_row(const std::vector<effort_row> &rows) {
    int best = -1;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].effort < 0) continue;
        if (best < 0 || rows[i].effort < rows[static_cast<size_t>(best)].effort)
            best = static_cast<int>(i);
    }
    return best;
}
