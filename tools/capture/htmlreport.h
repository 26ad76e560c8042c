#ifndef HTMLREPORT_H
#define HTMLREPORT_H

#include "benchreport.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// The bench report as one HTML page that any browser opens from disk, without a network and without
// scripts: the pictures are embedded as PNG data, the style is inline and has a print form, and a content
// security policy forbids everything else. Only the players reach outside the page: they link to the
// recordings relative to the page.

// How the page links to a file: the path from the page's folder, each part percent-encoded; a file: URL
// where there is no such path (another drive).
QString fileLink(const QString &reportFolder, const QString &filePath);

// Draws a recording's pictures from its samples: the waveform with its blocks saved as silence shaded (and
// the reference below it, aligned, when given), the level over time and the spectrogram.
void drawRecordingPictures(BenchRecording &recording, const QVector<int16_t> &samples,
                           const QVector<SampleRange> &silence, const QVector<int16_t> *reference);

// The page for a report that is written into `reportFolder`.
QByteArray benchReportHtml(const BenchReport &report, const QString &reportFolder);

#endif // HTMLREPORT_H
