#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Lets the text cursor blink while the user is at work and rests it after a
// while without input, as GTK does, so an idle window costs no CPU. Watches
// the whole application's input; the next key or click wakes it.
class CursorRest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CursorRest)

public:
    static constexpr std::chrono::seconds BlinkFor{10};

    explicit CursorRest(QObject *parent = nullptr);
    ~CursorRest() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_flashTime;
    QTimer m_rest;
};
