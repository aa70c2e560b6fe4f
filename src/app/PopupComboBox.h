#pragma once

#include <QComboBox>

#include <functional>

// A drop-down that lets its owner refill the list just before it opens (the serial ports plugged
// in since the last look).
class PopupComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;

    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};
