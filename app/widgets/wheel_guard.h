#pragma once

class QWidget;

// A drop-down in a scrolling form takes the mouse wheel only while it has the keyboard focus:
// until the user clicks or tabs into it, a wheel over it scrolls the form around it and its
// choice stays as it is. The control no longer takes the focus from the wheel itself.
//
//     auto *box = new QComboBox(form);
//     takeWheelOnlyWhenFocused(box);
void takeWheelOnlyWhenFocused(QWidget *control);

// The same for every drop-down, spin box and slider (scroll bars aside) inside `root`, those made
// later and the dialogs opened over it included: a wheel over one that does not have the focus
// scrolls the page behind it and changes nothing. For screens whose fields store what they show.
void guardWheelsWithin(QWidget *root);
