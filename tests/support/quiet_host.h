// An OperationHost that shows nothing, keeps the main text, and answers every question with its first
// choice (OK or Yes). The hosts of the tests, benchmarks and fuzz targets start from it and override
// what they record or script.
#pragma once

#include <string>

#include "hiding/operations.h"

namespace quillmark {

class QuietHost : public OperationHost {
public:
    std::string text;

    int MessageBox(const std::string&, MsgButtons, MsgIcon) override { return kAnswerOK; }
    int Ask(Question q, const std::string&, MsgButtons, MsgIcon) override {
        return q == Question::OverwriteCopy ? kAnswerOK : kAnswerYes;
    }
    std::string BrowseForFolder(const std::string&) override { return {}; }
    void DrawProgressBar(float) override {}
    void DoEvents() override {}
    void SetHourglass(bool) override {}
    std::string MainText() override { return text; }
    void SetMainText(const std::string& t) override { text = t; }
    void LoadCarrierImage() override {}
    void ShowAttachedFile() override {}
};

} // namespace quillmark
