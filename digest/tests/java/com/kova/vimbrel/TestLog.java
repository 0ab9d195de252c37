package com.kova.vimbrel;

import java.util.ArrayList;
import java.util.List;

/** A log object as the digest app passes one: records every line with its tag and thread. */
public class TestLog {
    public static final class Line {
        public final char level;
        public final String tag;
        public final String text;
        public final String thread;

        Line(char level, String tag, String text) {
            this.level = level;
            this.tag = tag;
            this.text = text;
            this.thread = Thread.currentThread().getName();
        }
    }

    private final List<Line> lines = new ArrayList<>();
    /** When set, d throws after recording its line. */
    public volatile boolean throwOnDebug;

    public synchronized void d(String tag, String message) {
        lines.add(new Line('d', tag, message));
        if (throwOnDebug) {
            throw new IllegalStateException("log object refuses");
        }
    }

    public synchronized void e(String tag, String message) {
        lines.add(new Line('e', tag, message));
    }

    public synchronized List<Line> lines() {
        return new ArrayList<>(lines);
    }

    /** The message part of every line ("time:..., message:<text>"). */
    public synchronized List<String> messages() {
        List<String> out = new ArrayList<>();
        for (Line l : lines) {
            int at = l.text.indexOf(", message:");
            out.add(at < 0 ? l.text : l.text.substring(at + ", message:".length()));
        }
        return out;
    }

    public synchronized void clear() {
        lines.clear();
    }
}
