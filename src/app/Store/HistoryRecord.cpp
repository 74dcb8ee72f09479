#include "app/Store/HistoryRecord.h"

#include "app/Store/SqliteStatement.h"

const char* const HistoryRecord::columns = "id, title, timeStr, audioFileName, sourceLanguage, resultLanguage, "
                                           "modelType, antoAnswerType, historyFileName, time";

const char* const HistoryRecord::insertSql
    = "INSERT INTO historyRecord (id, title, timeStr, audioFileName, sourceLanguage, resultLanguage, modelType, "
      "antoAnswerType, historyFileName, time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void HistoryRecord::bindInsert(SqliteStatement& s) const
{
    s.bind(1, id);
    s.bind(2, title);
    s.bind(3, timeStr);
    s.bind(4, audioFileName);
    s.bind(5, sourceLanguage);
    s.bind(6, resultLanguage);
    s.bind(7, modelType);
    s.bind(8, antoAnswerType);
    s.bind(9, historyFileName);
    s.bind(10, time);
}

HistoryRecord HistoryRecord::fromRow(const SqliteStatement& r)
{
    HistoryRecord h(r.text(9)); // read rows carry their own time: no need to ask the clock
    h.id = r.optionalInt64(0);
    h.title = r.text(1);
    h.timeStr = r.real(2);
    // The audio file and the list entry are named after the title until the user renames the
    // entry: sharing the one text saves two conversions per row of a long list.
    h.audioFileName = r.sameText(3, 1) ? h.title : r.text(3);
    h.sourceLanguage = r.optionalText(4);
    h.resultLanguage = r.optionalText(5);
    h.modelType = r.int64(6);
    h.antoAnswerType = r.int64(7);
    h.historyFileName = r.sameText(8, 1) ? std::optional<QString>(h.title) : r.optionalText(8);
    return h;
}
