// Dictionary rows of the log writer and the application's log settings.
#include "app/delegate.h"
#include "app/log_settings.h"
#include "scripting/dictionary.h"

namespace tovrin {

// Declared here rather than in a header; the signatures must match their definitions, which the
// command row below uses for its factory and its error list.
std::shared_ptr<Command> MakeWriteToLogFile();
std::vector<ErrorSpec> WriteToLogFileErrors();

namespace {

// A property that reads and replaces one field of the log settings.
PropertySpec TextSetting(const char* name, FourCC code, std::u16string LogSettings::*field,
                         const char* help) {
  return PropertySpec{
      .name = name,
      .code = code,
      .type = ArgType::kText,
      .get = [field](Host& h, int) -> std::optional<Value> {
        // The temporary shared_ptr keeps this set of settings alive until the whole expression has
        // been evaluated, even if it is the last owner.
        return Value::Text(h.delegate().log_settings().get()->*field);
      },
      .set = [field](Host& h, int, const Value& v) {
        // Copy, change, then publish: a log writer that already took the old pointer goes on
        // reading an unchanged set. The lock in the delegate covers only the pointer swap, so two
        // setters running at once could lose a change; replacing settings on the main thread alone
        // prevents that.
        auto s = std::make_shared<LogSettings>(*h.delegate().log_settings());
        (*s).*field = v.text();
        h.delegate().set_log_settings(std::move(s));
        return Status::Ok();
      },
      .help = help,
  };
}

// Nothing refers to this object by name: constructing it is what hands the rows over, so the
// definition must stay even though it looks unused.
const DictionaryRows kRows([](Dictionary& d) {
  // The field names and codes repeat those of the application properties added further down, so a
  // style record and the settings speak the same vocabulary. A code changed in one place has to be
  // changed in the other.
  d.AddRecordType({
      .name = "logStyle",
      .code = FourCCOf("LgSt"),
      .fields =
          {
              {"logStringFormat", FourCCOf("LgSF"), ArgType::kText, "line template"},
              {"logDateFormat",
               FourCCOf("LgDF"), ArgType::kText, "date pattern (Unicode date format patterns)"},
              {"logValueSeparator", FourCCOf("LgVS"), ArgType::kText, "placed between values"},
              {"logParagraphSeparator",
               FourCCOf("LgPS"), ArgType::kText, "appended after the line"},
              {"logPaddingList",
               FourCCOf("LgPL"), ArgType::kAnything, "widths of the first, second, … value"},
          },
      .help = "Per-line overrides of the log settings.",
  });
  // Only the file is required; the values and the style may both be left out. The record_type text
  // of the style argument must equal the name of the record type registered above, as that text is
  // the link between the two.
  d.AddCommand({
      .class_name = "TVRWriteToLogFile",
      .term = "write to log file",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("gLog"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a list of texts to log, in order (a single text logs one value)"},
      .args =
          {
              {.key = "usingFile", .term = "using file", .code = FourCCOf("LgFi"),
               .type = ArgType::kFile, .optional = false,
               .help = "the log file; created when missing, always appended to"},
              {.key = "logStyle", .term = "log style", .code = FourCCOf("LgSt"),
               .type = ArgType::kRecordType, .optional = true, .record_type = "logStyle",
               .help = "overrides for this line only: logStringFormat, logDateFormat, "
                       "logValueSeparator, logParagraphSeparator, logPaddingList"},
          },
      .result = "nothing",
      .help = "Appends one line to a log file: the time the command arrived, formatted by the "
              "date pattern, and the values, each padded or cut to its width from the padding "
              "list (in UTF-16 units; a negative width leaves its value as it is), joined by the "
              "value separator and placed into the line template (\"<time>\" and \"<values>\" "
              "are replaced), followed by the paragraph separator. Lines from concurrent "
              "commands arrive whole. Error 1171 when a value is not text (nothing is "
              "written); 1172 when the file cannot be opened for writing.",
      .make = MakeWriteToLogFile,
      .family = "Logging",
      .examples =
          {
              {"write-to-log-file 'backup done' --using-file backup.log", ""},
          },
      .errors = WriteToLogFileErrors(),
  });
  // The four text properties differ only in the member pointer they pass. The initial values
  // quoted in the help texts repeat the member initialisers of LogSettings, so a changed default
  // needs both edited.
  d.AddProperty(TextSetting("logStringFormat", FourCCOf("LgSF"), &LogSettings::string_format,
                            "The log line template; \"<time>\" and \"<values>\" are replaced. Initially \"<time> <values>\"."));
  d.AddProperty(TextSetting("logDateFormat", FourCCOf("LgDF"), &LogSettings::date_format,
                            "The date pattern of log lines. Initially \"yyyy-MM-dd HH:mm:ss\"."));
  d.AddProperty(TextSetting("logValueSeparator", FourCCOf("LgVS"), &LogSettings::value_separator,
                            "Placed between logged values. Initially a blank."));
  d.AddProperty(TextSetting("logParagraphSeparator", FourCCOf("LgPS"), &LogSettings::paragraph_separator,
                            "Appended after each log line. Initially a carriage return."));
  // Written out by hand because TextSetting handles only text fields. The type is kAnything so
  // that the setter can take either a list or a single number; it therefore checks the value
  // itself.
  d.AddProperty({
      .name = "logPaddingList",
      .code = FourCCOf("LgPL"),
      .type = ArgType::kAnything,
      .get = [](Host& h, int) -> std::optional<Value> {
        // The answer is a list whatever form was set: after setting the single number 12 it reads
        // back as a list holding 12, and with no widths it is an empty list, not a missing value.
        List l;
        for (int64_t w : h.delegate().log_settings()->padding_list) l.push_back(Value::Int(w, IntWidth::kSigned64));
        return Value::ListOf(std::move(l));
      },
      .set = [](Host& h, int, const Value& v) {
        // All changes go to a private copy, so an error return leaves the current settings as they
        // were. Setting a list of 4 and a text stores 4 in the copy, fails at the text, and drops
        // the copy.
        auto s = std::make_shared<LogSettings>(*h.delegate().log_settings());
        // The copy starts with the old widths. Without clearing, setting 8 over 3 and 5 would give
        // 3, 5, 8 instead of 8 alone.
        s->padding_list.clear();
        if (v.is_list()) {
          // An empty list passes through without entering the loop, which makes it the way to
          // remove every width.
          for (const Value& w : v.list()) {
            if (!w.is_number()) return Status::Error(-1700, "Can’t make the padding list into a list of integers.");
            s->padding_list.push_back(int64_t(w.number()));
          }
        } else if (v.is_number()) {
          s->padding_list.push_back(int64_t(v.number()));
        } else {
          return Status::Error(-1700, "Can’t make the padding list into a list of integers.");
        }
        // Reached only when every item was accepted; from here on, new readers get the new widths
        // together with the unchanged texts.
        h.delegate().set_log_settings(std::move(s));
        return Status::Ok();
      },
      .help = "Widths of the first, second, … logged value. Initially empty.",
  });
});

}  // namespace
}  // namespace tovrin
