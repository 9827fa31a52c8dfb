#include "displaystart.h"

// Nothing to hold: see displaystart.h.
struct DisplayStartState
{};

DisplayStart::DisplayStart() = default;
DisplayStart::~DisplayStart() = default;
