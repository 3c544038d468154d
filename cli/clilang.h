#pragma once
// The language of molvar_bsl_cli's lines: English, or Russian when the
// locale is Russian or --lang ru asks for it. The command line words its
// lines itself from the engine's typed lines, steps and failures
// (bslsteps.h); it never shows the window's texts. Help texts and the
// command line's own errors are English in both.

#include <optional>
#include <string>

#include "bslsteps.h"

enum class TCliLang : unsigned char { En, Ru };

// The language of this process (set once, before any board starts).
void SetCliLang(TCliLang Lang);
TCliLang CliLang();
// The text of the language in use.
inline const char *Tr(const char *En, const char *Ru)
{
    return CliLang() == TCliLang::Ru ? Ru : En;
}

// "en" or "ru"; nothing for any other word.
std::optional<TCliLang> ParseCliLang(const std::string &Word);
// The user's language from the environment: the first set of LC_ALL,
// LC_MESSAGES and LANG (POSIX.1-2017 §8.2 gives that precedence; on Windows
// the shells of MSYS2 and Cygwin set them), Russian when it starts with
// "ru"; with none set, on Windows the user's interface language
// (GetUserDefaultUILanguage), Russian for LANG_RUSSIAN. English otherwise.
TCliLang LocaleLang();

// A step's line once it ended: "Erasing the flash... ok" ("failed",
// "interrupted"; Result empty: the heading alone, for a step that logs no
// result).
std::string StepLine(TBslStep Step, unsigned Baud, const char *Result);
// The results of StepLine.
const char *StepOk();
const char *StepFailed();
const char *StepInterrupted();
// One typed line of the engine in the command line's words; empty for the
// lines a step line stands for (Heading, Ok, Error, Aborted).
std::string NoteLine(const TBslLine &Line);
// Why an exchange failed.
std::string ReasonText(TBslReason Why, unsigned char Code);
