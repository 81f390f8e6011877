// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

// Nearest rank: the smallest value that at least the fraction of all values
// does not exceed; 0 for no values.
double Percentile(std::vector<double> values, double fraction);
