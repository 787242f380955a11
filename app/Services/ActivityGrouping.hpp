#pragma once
// Folding activity lists into runs and the folder key of a path live with the alert
// reports in the app-only shared sources.
#include "Shared/App/AlertReport.hpp"
