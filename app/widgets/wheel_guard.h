#pragma once

class QWidget;

// A drop-down in a scrolling form takes the mouse wheel only while it has the keyboard focus:
// until the user clicks or tabs into it, a wheel over it scrolls the form around it and its
// choice stays as it is. The control no longer takes the focus from the wheel itself.
//
//     auto *box = new QComboBox(form);
//     takeWheelOnlyWhenFocused(box);
void takeWheelOnlyWhenFocused(QWidget *control);
