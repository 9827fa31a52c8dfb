#pragma once

#include <QString>

#include <cstdint>

// Seeds the one generator behind RandomUserAgent. Called once at start-up;
// tests call it to make the draws repeatable.
void seedRandomUserAgent(std::uint32_t seed);

// A made-up desktop browser identity, new on every call.
QString RandomUserAgent();
