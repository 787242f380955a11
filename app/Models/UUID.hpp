#pragma once
// The identifier type lives with the app-only shared sources, so that alert identities and
// records can use it without the models.
#include "Shared/App/UUID.hpp"
