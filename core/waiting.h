#pragma once

#include "failure.h"

#include <QString>

#include <chrono>

// What a front end says while a command waits for a service, and when the
// user gave up waiting: one table for the window, the command line and
// screen readers.
namespace waiting {

// How long a service may stay silent before a front end says it is waited for.
inline constexpr std::chrono::seconds SignDelay{3};

// "Ждём ответа сервиса сокращения ссылок": whose answer the command waits for.
QString forService(Failure::Service service);
// The same with the seconds waited so far: "… 5 с".
QString forService(Failure::Service service, qint64 seconds);
// The user stopped the command.
QString cancelled();

} // namespace waiting
