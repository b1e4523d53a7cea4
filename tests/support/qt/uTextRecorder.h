/*
 * Captures the strings a widget draws by rendering it onto an in-memory paint device whose engine
 * drops every shape and image and appends each text item to a list. Of() builds a device the
 * widget's size, renders into it and returns that list. The device's metrics describe a 96 dpi,
 * 32-bit screen at ratio 1, so layout and elision come out as on a plain screen.
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QStringList>
#include <QTextItem>
#include <QWidget>

#include <climits>

// A paint device that draws nothing and keeps every text painted on it, in painting order: what
// a widget shows as text (elided captions included), without looking at pixels.
class TTextRecorder final : public QPaintDevice {
public:
    // The texts the widget paints now, its children's included.
    static QStringList Of(QWidget& widget) {
        TTextRecorder recorder(widget.size());
        widget.render(&recorder);
        return recorder.m_engine.texts;
    }

    // QPaintDevice asks for the engine through a const method, which is why m_engine is mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                // Millimetres from 96 dpi, px * 25.4 / 96: for example, 960 px gives 254 mm.
                return m_size.width() * 254 / 960;
            case PdmHeightMM:
                return m_size.height() * 254 / 960;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    explicit TTextRecorder(QSize size)
        : m_size(size) {}

    class TEngine final : public QPaintEngine {
    public:
        TEngine()
            : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // The only drawing kept is each text item's string, appended in the order the painter
        // hands them over.
        void drawTextItem(const QPointF&, const QTextItem& item) override {
            texts.append(item.text());
        }
        Type type() const override { return QPaintEngine::User; }

        QStringList texts;
    };

    QSize m_size;
    mutable TEngine m_engine;
};
