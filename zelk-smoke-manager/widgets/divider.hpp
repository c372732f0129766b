// The separator line lives with the cards, which share its look.
#pragma once

#include "widgets/cards.hpp"
