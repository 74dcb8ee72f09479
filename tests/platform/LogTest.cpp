/*
 * Checks at the file descriptor level that log lines reach standard output unchanged, each ended
 * by a newline, and that standard error stays empty.
 */
#include "platform/log/Log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs `fn` with the given standard stream sent to `path`, then puts the stream back.
void redirected(FILE* stream, const QString& path, const std::function<void()>& fn)
{
    // Text buffered earlier must leave for the old target before the descriptor changes.
    std::fflush(stream);
    const int fd = fileno(stream);
    const int saved = dup(fd);
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(file);
    dup2(fileno(file), fd);
    fn();
    // Flushed while the descriptor still points at the file; otherwise buffered lines would come
    // out on the restored stream and be missing from the file.
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::fclose(file);
}

TEST(Log, LinesGoToStandardOutputWholeAndInUtf8)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out"), err = dir.filePath("err");
    redirected(stdout, out, [&] {
        redirected(stderr, err, [] {
            qm::Log::line(QStringLiteral("✅ 设置聚合设备为默认输出"));
            qm::Log::line(QStringLiteral("second"));
        });
    });
    QFile o(out), e(err);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(o.readAll()), QStringLiteral("✅ 设置聚合设备为默认输出\nsecond\n"));
    EXPECT_TRUE(e.readAll().isEmpty());
}

} // namespace
