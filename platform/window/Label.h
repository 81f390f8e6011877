// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <string>

// A text label whose size follows its text (auto-size), as a form lays it out.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent = nullptr);

    std::string Caption() const;
    // Sets the 8-bit text; the label then takes the extent of the new text.
    void SetCaption(const std::string& caption);
};
