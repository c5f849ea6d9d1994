// A scripted OperationHost: records what the operations show and answers their questions from a queue.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "hiding/operations.h"
#include "support/quiet_host.h"

namespace quillmark {

struct ShownMessage {
    std::string text;
    MsgButtons buttons;
    MsgIcon icon;
};

class FakeHost : public QuietHost {
public:
    explicit FakeHost(Workspace& ws) : ws_(ws) {}

    // Answers for questions (anything but a plain OK box), taken in order.
    std::deque<int> answers;
    // Folders returned by BrowseForFolder, in order ("" = chooser cancelled).
    std::deque<std::string> folders;
    // When > 0, the DoEvents call with this number sets CancelRequested, as Escape would.
    int cancelAfterDoEvents = 0;

    std::vector<ShownMessage> messages;
    std::vector<Question> questions; // the identities of the questions among them
    std::vector<std::string> browseTitles;
    std::vector<float> progress;
    int doEvents = 0;
    int loadCarrierCalls = 0;
    int showAttachedCalls = 0;

    int MessageBox(const std::string& t, MsgButtons buttons, MsgIcon icon) override {
        messages.push_back({t, buttons, icon});
        if (buttons == MsgButtons::OK) return kAnswerOK;
        ADD_FAILURE() << "a question without an identity: " << t;
        return kAnswerCancel;
    }
    int Ask(Question q, const std::string& t, MsgButtons buttons, MsgIcon icon) override {
        messages.push_back({t, buttons, icon});
        questions.push_back(q);
        if (answers.empty()) {
            ADD_FAILURE() << "unscripted question: " << t;
            return kAnswerCancel;
        }
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::string BrowseForFolder(const std::string& title) override {
        browseTitles.push_back(title);
        if (folders.empty()) {
            ADD_FAILURE() << "unscripted folder chooser: " << title;
            return {};
        }
        std::string f = folders.front();
        folders.pop_front();
        return f;
    }
    void DrawProgressBar(float fraction) override { progress.push_back(fraction); }
    void DoEvents() override {
        ++doEvents;
        if (cancelAfterDoEvents > 0 && doEvents == cancelAfterDoEvents) ws_.CancelRequested = true;
    }
    void SetMainText(const std::string& t) override {
        text = t;
        ws_.TextChanged = true;
    }
    void LoadCarrierImage() override { ++loadCarrierCalls; }
    void ShowAttachedFile() override { ++showAttachedCalls; }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            out.push_back(m.text);
        return out;
    }

private:
    Workspace& ws_;
};

} // namespace quillmark
