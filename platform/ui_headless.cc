/*
 * Writes the label, messages, errors and notes as "korvel: " lines on standard error, passing
 * texts through ForPerson. Run only calls on_activate, since there is nothing to show. AskYesNo
 * prints the question, then answers from the ConfirmMode fixed at creation, from the terminal, or
 * with No. MainFormUi's default ShowNote is defined here too.
 */
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/text.h"
#include "platform/ui.h"

namespace korvel::platform {

namespace {

class HeadlessForm final : public MainFormUi {
 public:
  explicit HeadlessForm(ConfirmMode confirm) : confirm_(confirm) {}

  void Run(const std::function<void()>& on_activate) override { on_activate(); }

  // A path may hold a carriage return: shown as a line break, never raw.
  void SetDatabaseLabel(const std::string& text) override {
    std::cerr << "korvel: " << ForPerson(text) << std::endl;
  }

  void ShowMessage(const std::string& caption, const std::string& text) override {
    std::cerr << "korvel: " << caption << ": " << ForPerson(text) << std::endl;
  }

  bool AskYesNo(const std::string& caption, const std::string& text) override {
    std::cerr << "korvel: " << caption << ": " << ForPerson(text) << std::endl;
    if (confirm_ != ConfirmMode::kAsk) {
      bool yes = confirm_ == ConfirmMode::kYes;
      std::cerr << "korvel: answered " << (yes ? "Yes" : "No") << " by KORVEL_CONFIRM"
                << std::endl;
      return yes;
    }
    // With no terminal on standard input nobody could answer, so the answer is No rather than a
    // wait on input.
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << "korvel: no terminal to ask; answered No" << std::endl;
      return false;
    }
    // Asks again until one of the eight accepted spellings arrives; "yes " with a trailing blank
    // asks again. End of input answers No.
    for (;;) {
      std::cerr << "Yes or No? [y/n] " << std::flush;
      std::string answer;
      if (!std::getline(std::cin, answer)) return false;
      if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") return true;
      if (answer == "n" || answer == "N" || answer == "no" || answer == "No") return false;
    }
  }

  void ShowError(const std::string& text) override {
    std::cerr << "korvel: error: " << ForPerson(text) << std::endl;
  }

  void BringToFront() override {}

 private:
  ConfirmMode confirm_;
};

}  // namespace

void MainFormUi::ShowNote(const std::string& text) {
  std::cerr << "korvel: " << ForPerson(text) << std::endl;
}

std::unique_ptr<MainFormUi> CreateHeadlessForm(ConfirmMode confirm) {
  return std::make_unique<HeadlessForm>(confirm);
}

}  // namespace korvel::platform
