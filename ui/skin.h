#pragma once

#include <QRect>
#include <QString>

class QWidget;

// The window's own look: a style sheet kept compressed in the resources, and
// the frame drawn around the client area.
namespace skin {

// The style sheet, or an empty string (with a warning) if the resource is missing.
QString styleSheet();

void paintFrame(QWidget *window, const QRect &clientArea, bool active);

} // namespace skin
