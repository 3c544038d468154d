// The language of molvar_bsl_cli's lines. See clilang.h.

#include "clilang.h"

#include <atomic>
#include <cstdlib>

#include "f5/f5proto.h"
#include "hexfmt.h"

#ifdef _WIN32
#include "winapi.h"
#endif

namespace {

std::atomic<TCliLang> Lang{TCliLang::En};

std::string Num(uint32_t N)
{
    return std::to_string(N);
}

// The Russian small letters а..я (U+0430..U+044F) as capitals; any other
// first letter as it is (ASCII ones upper-cased).
std::string Capitalized(std::string Text)
{
    if (Text.empty())
        return Text;
    unsigned char &C0 = reinterpret_cast<unsigned char &>(Text[0]);
    if (C0 >= 'a' && C0 <= 'z') {
        C0 = static_cast<unsigned char>(C0 - 'a' + 'A');
    } else if (Text.size() > 1) {
        unsigned char &C1 = reinterpret_cast<unsigned char &>(Text[1]);
        if (C0 == 0xD0 && C1 >= 0xB0 && C1 <= 0xBF) {   // а..п
            C1 = static_cast<unsigned char>(C1 - 0x20);
        } else if (C0 == 0xD1 && C1 >= 0x80 && C1 <= 0x8F) {   // р..я
            C0 = 0xD0;
            C1 = static_cast<unsigned char>(C1 + 0x20);
        }
    }
    return Text;
}

// A step in the words of a line: "erasing the flash".
std::string StepWords(TBslStep Step, unsigned Baud)
{
    switch (Step) {
    case TBslStep::None: break;
    case TBslStep::Erase: return Tr("erasing the flash", "стирание памяти");
    case TBslStep::Password: return Tr("sending the password", "отправка пароля");
    case TBslStep::Version: return Tr("reading the loader's version", "чтение версии загрузчика");
    case TBslStep::ChangeSpeed:
        return Tr("changing the speed to ", "смена скорости на ") + Num(Baud) + Tr(" baud", " бод");
    case TBslStep::WarmStart: return Tr("restarting the loader at 0C22", "перезапуск загрузчика с адреса 0C22");
    case TBslStep::PatchLoad: return Tr("loading the patch", "загрузка патча");
    case TBslStep::PatchCheck: return Tr("checking the patch", "проверка патча");
    case TBslStep::BlankCheck: return Tr("checking that the flash is blank", "проверка чистоты памяти");
    case TBslStep::Write: return Tr("writing", "запись");
    case TBslStep::Verify: return Tr("verifying", "проверка записанного");
    case TBslStep::Start: return Tr("starting the program", "запуск программы");
    case TBslStep::Read: return Tr("reading the memory", "чтение памяти");
    }
    return {};
}

// The loader's messages and error acknowledges of the newer family (SLAU550
// §4.1.5.7, Table 4-5; §4.1.4, Table 4-3).
std::string LoaderCodeText(TBslReason Why, unsigned char Code)
{
    using namespace f5;
    if (Why == TBslReason::LoaderMessage) {
        switch (Code) {
        case msgOk: return Tr("done", "выполнено");
        case msgWriteCheck: return Tr("flash write check failed", "ошибка проверки записи флэш");
        case msgFailBit: return Tr("flash fail bit set (segment locked?)", "ошибка флэш (сегмент заблокирован?)");
        case msgVoltage: return Tr("voltage changed while writing", "изменение напряжения при записи");
        case msgLocked: return Tr("the loader is locked", "загрузчик заблокирован");
        case msgPassword: return Tr("wrong password", "неверный пароль");
        case msgByteWrite: return Tr("byte write forbidden", "запись байта запрещена");
        case msgUnknownCommand: return Tr("unknown command", "неизвестная команда");
        case msgTooLong: return Tr("packet longer than its buffer", "пакет длиннее буфера");
        default: return Tr("message ", "сообщение ") + HexByte(Code);
        }
    }
    switch (Code) {
    case ackHeader: return Tr("wrong packet header", "неверный заголовок пакета");
    case ackChecksum: return Tr("wrong packet checksum", "неверная контрольная сумма пакета");
    case ackSizeZero: return Tr("packet of zero length", "пакет нулевой длины");
    case ackSizeBuffer: return Tr("packet longer than its buffer", "пакет длиннее буфера");
    case ackUnknown: return Tr("unknown error", "неизвестная ошибка");
    case ackBaud: return Tr("unknown speed", "неизвестная скорость");
    default: return Tr("answer ", "ответ ") + HexByte(Code);
    }
}

}  // namespace

void SetCliLang(TCliLang L)
{
    Lang = L;
}

TCliLang CliLang()
{
    return Lang;
}

std::optional<TCliLang> ParseCliLang(const std::string &Word)
{
    if (Word == "en")
        return TCliLang::En;
    if (Word == "ru")
        return TCliLang::Ru;
    return std::nullopt;
}

TCliLang LocaleLang()
{
    for (const char *Name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *V = std::getenv(Name);
        if (V && *V)
            return V[0] == 'r' && V[1] == 'u' ? TCliLang::Ru : TCliLang::En;
    }
#ifdef _WIN32
    return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_RUSSIAN ? TCliLang::Ru : TCliLang::En;
#else
    return TCliLang::En;
#endif
}

const char *StepOk()
{
    return Tr("ok", "готово");
}

const char *StepFailed()
{
    return Tr("failed", "ошибка");
}

const char *StepInterrupted()
{
    return Tr("interrupted", "прервано");
}

std::string StepLine(TBslStep Step, unsigned Baud, const char *Result)
{
    std::string Line = Capitalized(StepWords(Step, Baud)) + "...";
    if (Result && *Result)
        Line += std::string(" ") + Result;
    return Line;
}

std::string ReasonText(TBslReason Why, unsigned char Code)
{
    switch (Why) {
    case TBslReason::None: break;
    case TBslReason::Refused: return Tr("refused", "отказ");
    case TBslReason::NotSent: return Tr("the exchange could not be sent", "сбой обмена");
    case TBslReason::NoSync: return Tr("no answer to the sync", "нет ответа на синхронизацию");
    case TBslReason::NoReply: return Tr("no reply", "нет ответа");
    case TBslReason::Unknown: return Tr("a reply of no known kind", "неизвестный ответ");
    case TBslReason::Cut: return Tr("the reply was cut short", "ответ оборван");
    case TBslReason::BadChecksum: return Tr("a wrong checksum in the reply", "неверная контрольная сумма ответа");
    case TBslReason::TooShort: return Tr("a reply shorter than asked for", "ответ короче запрошенного");
    case TBslReason::AckForData: return Tr("an acknowledge where data was asked for", "подтверждение вместо данных");
    case TBslReason::LoaderMessage:
    case TBslReason::LoaderAck: return LoaderCodeText(Why, Code);
    }
    return Tr("failed", "сбой");
}

std::string NoteLine(const TBslLine &L)
{
    const std::string &T = L.Text;
    switch (L.Note) {
    case TBslNote::Heading:
    case TBslNote::Ok:
    case TBslNote::Error:
    case TBslNote::Aborted: return {};
    case TBslNote::Text:
    case TBslNote::Dump:
    case TBslNote::Traffic:
    case TBslNote::Crc: return T;
    case TBslNote::Retry: {
        const std::string Step = StepWords(L.Step, L.C);
        return Tr("Retry ", "Повтор ") + Num(L.A) + Tr(" of ", " из ") + Num(L.B)
               + (Step.empty() ? std::string() : " (" + Step + ")") + ": " + ReasonText(L.Why, L.Code);
    }
    case TBslNote::Family: return Tr("Loader: ", "Загрузчик: ") + T;
    case TBslNote::Version: return Tr("Loader version ", "Версия загрузчика ") + T;
    case TBslNote::BlockOutside:
        return Tr("The block at ", "Блок по адресу ") + HexWord(L.A) + " (" + Num(L.B) + Tr(" bytes)", " байт)")
               + Tr(" runs past the end of memory (", " выходит за пределы памяти (") + HexWord(L.C) + ")";
    case TBslNote::Reach:
        return Tr("The ", "Загрузчик ") + T + Tr(" loader addresses memory only up to ", " адресует память только до ")
               + HexWord(L.A);
    case TBslNote::NoProject: return Tr("No complete image to write", "Нет полного образа для записи");
    case TBslNote::VersionNoPassword:
        return Tr("The password is not sent: the ", "Пароль не отправлен: загрузчик ") + T
               + Tr(" loader tells its version without one", " сообщает версию без него");
    case TBslNote::EraseCycles: return Tr("Mass erases sent: ", "Выполнено циклов стирания: ") + Num(L.A);
    case TBslNote::PasswordRefused:
        return Tr("Password refused: the loader refused the first command after it",
                  "Пароль не принят: загрузчик отказал в первой команде после него");
    case TBslNote::ErasedPasswordAgain:
        return Tr("The erased chip's password was refused, so the erase did not take: erasing again (",
                  "Пароль стёртой микросхемы не принят, стирание не состоялось: повторное стирание (")
               + Num(L.A) + Tr(" of ", " из ") + Num(L.B) + ")";
    case TBslNote::EraseNotTaken:
        return Tr("The erase did not take: the erased chip's password was refused",
                  "Стирание не состоялось: пароль стёртой микросхемы не принят");
    case TBslNote::PasswordMayWipe: {
        std::string Words;
        for (size_t From = 0; From <= T.size();) {
            const size_t Comma = std::min(T.find(',', From), T.size());
            Words += (Words.empty() ? "" : Tr(" or ", " или ")) + T.substr(From, Comma - From);
            From = Comma + 1;
        }
        return Tr("Password refused. A loader from 2.00 on then erases all its flash, main and information memory, "
                  "unless the security word (",
                  "Пароль не принят. Загрузчик версии 2.00 и выше при этом стирает всю флеш-память, основную и "
                  "информационную, если слово защиты (")
               + Words + Tr(") holds 0000", ") не равно 0000");
    }
    case TBslNote::NoSpeedChange:
        if (L.A)
            return Tr("The loader does not take ", "Загрузчик не поддерживает скорость ") + Num(L.A)
                   + Tr(" baud; going on at 9600", " бод, работа продолжается на 9600");
        return Tr("The loader changes no speed; going on at 9600 baud",
                  "Загрузчик не меняет скорость, работа продолжается на 9600 бод");
    case TBslNote::NoAckRestarted:
        return Tr("No acknowledge (", "Нет подтверждения (") + ReasonText(L.Why, L.Code)
               + Tr("): the loader has probably restarted, which the password will show",
                    "): загрузчик, вероятно, перезапустился, это покажет пароль");
    case TBslNote::PatchMissing:
        return Tr("The loader patch is missing or its file is damaged", "Патч не найден, или его файл повреждён");
    case TBslNote::PatchEmpty: return Tr("The patch file holds no block", "Файл патча не содержит ни одного блока");
    case TBslNote::PatchPlace:
        return Tr("The patch must lie in RAM from 0220 (below 0A00)", "Патч должен лежать в ОЗУ с адреса 0220 (до 0A00)");
    case TBslNote::PatchNeeded: return Tr("This loader needs the patch", "Этому загрузчику нужен патч");
    case TBslNote::SegmentChecked:
        return Tr("Segment ", "Сегмент ") + HexWord(L.A)
               + Tr(" is erased (the loader checked the whole information memory)",
                    " стёрт (загрузчик проверил всю информационную память)");
    case TBslNote::StrayWord:
        return Tr("Word ", "Слово ") + HexWord(L.A) + Tr(" outside the image changed while writing at ",
                                                         " вне образа изменилось при записи с адреса ")
               + HexWord(L.B) + Tr(": the loader wrote it without the patch", ": загрузчик записал его без патча");
    case TBslNote::PortSpeed:
        return Tr("The port does not take ", "Порт не принимает скорость ") + Num(L.A) + Tr(" baud", " бод");
    case TBslNote::PortParity:
        return Tr("The port does not take the line parity of the ", "Порт не принимает чётность линии загрузчика ") + T
               + Tr(" loader", "");
    case TBslNote::SpeedSilent:
        return Tr("No answer from the loader at ", "Нет ответа от загрузчика на скорости ") + Num(L.A)
               + Tr(" baud", " бод");
    case TBslNote::NotBlank:
        return Tr("Not blank: ", "Память не стёрта: ") + HexWord(L.A) + "-" + HexWord(L.B);
    case TBslNote::EraseUnfinished: return Tr("The erase is unfinished", "Стирание не завершено");
    case TBslNote::NoConsent:
        return Tr("The password is not sent: a wrong one makes this loader erase the chip's main memory",
                  "Пароль не отправлен: неверный пароль стирает основную память микроконтроллера");
    case TBslNote::LoaderSays: return Tr("The loader says: ", "Ответ загрузчика: ") + ReasonText(L.Why, L.Code);
    case TBslNote::Restarts:
        return Tr("The ", "Загрузчик ") + T + Tr(" loader restarts after its erase", " перезапускается после стирания");
    case TBslNote::EraseByPassword:
        return Tr("Erasing by a wrong password (", "Стирание неверным паролем (") + T + ")";
    case TBslNote::LoaderErased:
        return L.A ? Tr("The loader erased the chip's main and information memory",
                        "Загрузчик стёр основную и информационную память микроконтроллера")
                   : Tr("The loader erased the chip's main memory", "Загрузчик стёр основную память микроконтроллера");
    case TBslNote::InfoALocked:
        return Tr("Information segment A is not unlocked: ", "Сегмент A информационной памяти не разблокирован: ")
               + ReasonText(L.Why, L.Code);
    case TBslNote::InfoWithMain:
        return Tr("The ", "Загрузчик ") + T
               + Tr(" loader's mass erase takes the information memory with the main memory: an update without it "
                    "is not possible",
                    " стирает вместе с основной памятью и информационную: обновление без неё невозможно");
    case TBslNote::CrcDiffers:
        return HexWord(L.A) + "-" + HexWord(L.B) + Tr(": the loader's CRC ", ": CRC загрузчика ") + HexWord(L.C)
               + Tr(", the file's ", ", файла ") + HexWord(L.D);
    case TBslNote::InfoLockedKept:
        return Tr("Information segment ", "Сегмент ") + HexWord(L.A)
               + Tr(" is not erased: its LOCKA bit guards it (", " информационной памяти не стирается: его защищает бит LOCKA (")
               + T + ")";
    case TBslNote::InfoLockedRefused:
        return Tr("Information segment ", "Сегмент ") + HexWord(L.A)
               + Tr(" is guarded by its LOCKA bit (", " информационной памяти защищён битом LOCKA (") + T
               + Tr("): the loader does not erase it", "): загрузчик его не стирает");
    case TBslNote::OutsideFlash:
        return Tr("Addresses outside the flash of the ", "Адреса вне флеш-памяти загрузчика ") + T
               + Tr(" loader (", " (") + HexWord(L.A) + "-" + HexWord(L.B) + ")";
    case TBslNote::MainOnlyImpossible:
        return Tr("The ", "Загрузчик ") + T
               + Tr(" loader's mass erase takes the information memory with the main memory: the main memory alone "
                    "cannot be erased",
                    " стирает вместе с основной памятью и информационную: стереть только основную память нельзя");
    case TBslNote::NoSegmentErase:
        return Tr("The ", "Загрузчик ") + T
               + Tr(" loader (FRAM) erases no segments: it has only the mass erase of the main memory",
                    " (FRAM) не стирает сегментов: у него есть только общее стирание основной памяти");
    case TBslNote::NoAnswerBox: return Tr("No answer from the loader", "Нет ответа от загрузчика");
    }
    return T;
}
