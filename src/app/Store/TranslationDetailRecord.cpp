/*
 * Maps a record to and from its table row. The column list, the insert's placeholders and the
 * reader depend on one shared field order, so a new field must be added at the same place in all
 * of them. Binding counts from 1 and reading from 0: `historyId` is argument 2 but column 1.
 */
#include "app/Store/TranslationDetailRecord.h"

#include "app/Store/SqliteStatement.h"

const char* const TranslationDetailRecord::columns = "id, historyId, time, timeStr, sourceText, resultText, "
                                                     "sourceColor, resultColor, streamID, aiResultText, startTime, "
                                                     "endTime";

const char* const TranslationDetailRecord::insertSql
    = "INSERT INTO translationDetailRecord (id, historyId, time, timeStr, sourceText, resultText, sourceColor, "
      "resultColor, streamID, aiResultText, startTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void TranslationDetailRecord::bindInsert(SqliteStatement& s) const
{
    // An absent id is bound as NULL, which leaves the database to assign one.
    s.bind(1, id);
    s.bind(2, historyId);
    s.bind(3, time);
    s.bind(4, timeStr);
    s.bind(5, sourceText);
    s.bind(6, resultText);
    s.bind(7, sourceColor);
    s.bind(8, resultColor);
    s.bind(9, streamID);
    s.bind(10, aiResultText);
    s.bind(11, startTime);
    s.bind(12, endTime);
}

TranslationDetailRecord TranslationDetailRecord::fromRow(const SqliteStatement& r)
{
    TranslationDetailRecord t(r.text(2)); // read rows carry their own time: no need to ask the clock
    // Only the id may be NULL; a NULL in another column throws, so a half-read record is never
    // returned.
    t.id = r.optionalInt64(0);
    t.historyId = r.int64(1);
    t.timeStr = r.real(3);
    t.sourceText = r.text(4);
    t.resultText = r.text(5);
    t.sourceColor = r.text(6);
    t.resultColor = r.text(7);
    t.streamID = r.int64(8);
    t.aiResultText = r.text(9);
    t.startTime = r.int64(10);
    t.endTime = r.int64(11);
    return t;
}
