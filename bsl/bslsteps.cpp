// The one table of step headings (see bslsteps.h).

#include "bslsteps.h"

namespace {

struct TStepText {
    TBslStep Step;
    const char *Heading;
};

constexpr TStepText StepTexts[] = {
    {TBslStep::None, ""},
    {TBslStep::Erase, "Очистка памяти..."},
    {TBslStep::Password, "Проверка пароля..."},
    {TBslStep::Version, "Проверка версии BSL..."},
    {TBslStep::ChangeSpeed, "Смена скорости: "},   // the speed and "..." follow
    {TBslStep::WarmStart, "Старт с $C22..."},
    {TBslStep::PatchLoad, "Загрузка патча..."},
    {TBslStep::PatchCheck, "Проверка патча..."},
    {TBslStep::BlankCheck, "Проверка чистоты..."},
    {TBslStep::Write, "Запись программы..."},
    {TBslStep::Verify, "Проверка программы..."},
    {TBslStep::Start, "Запуск программы..."},
    {TBslStep::Read, "Чтение..."},
};

}  // namespace

std::string StepHeading(TBslStep Step, unsigned Baud)
{
    for (const TStepText &T : StepTexts)
        if (T.Step == Step)
            return Step == TBslStep::ChangeSpeed ? T.Heading + std::to_string(Baud) + "..." : T.Heading;
    return {};
}
