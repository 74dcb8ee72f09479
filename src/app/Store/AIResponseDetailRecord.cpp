/*
 * Maps one answer record to and from its table row; the column list, the bind positions and the
 * row indexes must all keep the same order.
 */
#include "app/Store/AIResponseDetailRecord.h"

#include "app/Store/SqliteStatement.h"

const char* const AIResponseDetailRecord::columns = "id, historyId, time, timeStr, aiQuestionText, aiResultText";

const char* const AIResponseDetailRecord::insertSql
    = "INSERT INTO aiResponseDetailRecord (id, historyId, time, timeStr, aiQuestionText, aiResultText) "
      "VALUES (?, ?, ?, ?, ?, ?)";

void AIResponseDetailRecord::bindInsert(SqliteStatement& s) const
{
    // Bind positions start at 1, whereas fromRow reads columns from 0: time is parameter 3 and
    // column 2.
    s.bind(1, id);
    s.bind(2, historyId);
    s.bind(3, time);
    s.bind(4, timeStr);
    s.bind(5, aiQuestionText);
    s.bind(6, aiResultText);
}

AIResponseDetailRecord AIResponseDetailRecord::fromRow(const SqliteStatement& r)
{
    AIResponseDetailRecord a(r.text(2)); // read rows carry their own time: no need to ask the clock
    a.id = r.optionalInt64(0);
    a.historyId = r.int64(1);
    a.timeStr = r.real(3);
    a.aiQuestionText = r.text(4);
    a.aiResultText = r.text(5);
    return a;
}
