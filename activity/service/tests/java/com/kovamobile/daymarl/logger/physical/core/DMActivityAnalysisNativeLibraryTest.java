package com.kovamobile.daymarl.logger.physical.core;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Drives the activity service as the lifestyle app does. */
class DMActivityAnalysisNativeLibraryTest {
    static final int ACC = 1, GYRO = 4, PRESSURE = 6;
    static final int INITIAL = 0x20000F00;

    static int state(int code) { return (code >> 22) & 3; }
    static int number(int code) { return code & 0x3F; }

    /** One delivered result. */
    static final class Got {
        final int token;
        final DMResult result;
        final Thread thread;

        Got(int token, DMResult result) {
            this.token = token;
            this.result = result;
            this.thread = Thread.currentThread();
        }
    }

    /** The app's listener: records every result and runs an optional hook. */
    static class Listener extends DMActivityAnalysisNativeLibrary {
        final List<Got> got = new CopyOnWriteArrayList<>();
        Consumer<DMResult> hook;

        @Override
        public void onDMChanged(int token, DMResult result) {
            got.add(new Got(token, result));
            if (hook != null) hook.accept(result);
        }
    }

    final Listener app = new Listener();

    @BeforeEach
    void reset() { assertEquals(0, app.Finalize()); }

    @AfterEach
    void release() { assertEquals(0, app.Finalize()); }

    static ServiceConfig config(DMRcgType type) { return new ServiceConfig(type, true, true, true, true, true); }

    static ServiceParam configure(DMActivityAnalysisNativeLibrary lib, ServiceConfig c, boolean enable, boolean nat) {
        ServiceParam p = new ServiceParam();
        assertEquals(0, lib.SetConfig(c, enable, p, nat));
        assertNotNull(p.info);
        assertEquals(2, p.info.length);
        return p;
    }

    /** A phone lying still for `seconds` at 100 Hz, with a fixed reading. */
    static void still(DMActivityAnalysisNativeLibrary lib, long fromNs, int seconds, float[] values) {
        for (int k = 0; k < seconds * 100; ++k) {
            assertEquals(0, lib.PushSensor(new SensorEvent(fromNs + k * 10_000_000L, ACC, values)));
        }
    }

    @Test
    void everyNativeButFinalizeRefusesBeforeInitialize() {
        DMVersion v = new DMVersion();
        assertEquals(-1, app.SetConfig(config(DMRcgType.DMRcg_Fast), true, new ServiceParam(), false));
        assertEquals(-1, app.PushSensor(new SensorEvent(1, ACC, new float[3])));
        assertEquals(-1, app.StartSensor(1));
        assertEquals(-1, app.StopSensor());
        assertEquals(-1, app.GetVersion(v));
        assertEquals(0, v.getVersion());
        assertEquals(0, app.Finalize());
    }

    @Test
    void firstObjectStaysListenerAndToken() {
        Listener second = new Listener();
        assertEquals(0, app.Initialize());
        assertEquals(0, second.Initialize());
        DMVersion v = new DMVersion();
        assertEquals(0, second.GetVersion(v));
        assertEquals(1011623, v.getVersion());
        ServiceParam p = configure(second, config(DMRcgType.DMRcg_Fast), true, false);
        assertTrue(p.info[0].isEnable());
        assertEquals(8.0f, p.info[0].getLatency());
        assertEquals(60.0f, p.info[1].getLatency());
        assertFalse(p.info[1].isEnable());
        still(second, 1_000_000_000L, 70, new float[] {0.1f, 0.2f, 9.8f});
        assertTrue(second.got.isEmpty());
        assertFalse(app.got.isEmpty());
        for (Got g : app.got) {
            assertEquals(app.got.get(0).token, g.token);
            assertEquals(Thread.currentThread(), g.thread);
            assertEquals(DMRcgType.DMRcg_Fast, g.result.getType());
        }
        assertEquals(2, state(app.got.get(0).result.getActivity()));  // not carried
    }

    @Test
    void nullTypeConfiguresPreciseAndNullObjectsRefuse() {
        assertEquals(0, app.Initialize());
        ServiceParam p = configure(app, new ServiceConfig(null, false, true, true, false, false), true, false);
        assertFalse(p.info[0].isEnable());
        assertTrue(p.info[1].isEnable());
        assertTrue(p.info[1].isAnalysis_Freq());
        assertFalse(p.info[1].isAnalysis_Steps());
        assertTrue(p.info[1].isUsingAccel());
        assertFalse(p.info[1].isUsingGyro() || p.info[1].isUsingAtmo());
        assertEquals(60.0f, p.info[1].getLatency());
        assertEquals(-1, app.SetConfig(null, true, new ServiceParam(), false));
        assertEquals(-1, app.SetConfig(config(DMRcgType.DMRcg_Fast), true, null, false));
        assertEquals(-1, app.PushSensor(null));
        assertEquals(-1, app.GetVersion(null));
    }

    /**
     * A result is stamped with its sample's time less the type's latency (8 s for Fast), on
     * the wall-clock base taken at the first event; a phone lying still reports no steps
     * and no frequency.
     */
    @Test
    void resultTimeIsTheSampleTimeLessTheLatency() {
        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, false);
        final double[] eventOffset = {0};
        List<Double> lags = new ArrayList<>();
        app.hook = r -> lags.add(r.getTimestamp() - eventOffset[0]);
        final double base = System.currentTimeMillis() / 1000.0;
        for (int k = 0; k < 70 * 100; ++k) {
            eventOffset[0] = base + k * 0.01;
            assertEquals(0, app.PushSensor(new SensorEvent(1_000_000_000L + k * 10_000_000L, ACC,
                    new float[] {0.1f, 0.2f, 9.8f})));
        }
        assertFalse(lags.isEmpty());
        for (double lag : lags) assertTrue(lag > -8.3 && lag < -7.9, "lag " + lag);
        for (Got g : app.got) {
            assertEquals(0L, g.result.getSteps());
            assertEquals(0.0f, g.result.getFreq());
        }
    }

    /** Each flag of the configuration reaches its own field of the report, for each type. */
    @Test
    void everyConfigurationFlagIsReportedInItsPlace() {
        assertEquals(0, app.Initialize());
        boolean[][] flags = {
            {true, false, false, false, false}, {false, true, false, false, false}, {false, false, true, false, false},
            {false, false, false, true, false}, {false, false, false, false, true},
        };
        for (DMRcgType type : new DMRcgType[] {DMRcgType.DMRcg_Fast, DMRcgType.DMRcg_Precise}) {
            int i = type == DMRcgType.DMRcg_Fast ? 0 : 1;
            for (boolean[] f : flags) {
                ServiceParam p = configure(app, new ServiceConfig(type, f[0], f[1], f[2], f[3], f[4]), true, false);
                DMAnalysisInfo info = p.info[i];
                assertTrue(info.isEnable());
                assertArrayEquals(f, new boolean[] {info.isAnalysis_Steps(), info.isAnalysis_Freq(), info.isUsingAccel(),
                        info.isUsingGyro(), info.isUsingAtmo()});
                assertEquals(i == 0 ? 8.0f : 60.0f, info.getLatency());
            }
            ServiceParam p = configure(app, config(type), false, false);
            assertFalse(p.info[i].isEnable() || p.info[i].isUsingAccel() || p.info[i].isAnalysis_Steps());
        }
    }

    /**
     * The results of 70 s lying still with the given values. Fast's first decision
     * arrives 61 to 62 s in (3 s resampler start, 5 s skipped, 45 s of bins, 8 s
     * delay; the wall clock's second boundaries move it within that second).
     */
    List<Integer> codesFor(float[] values) {
        app.got.clear();
        assertEquals(0, app.Finalize());
        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, false);
        still(app, 2_000_000_000L, 70, values);
        List<Integer> codes = new ArrayList<>();
        for (Got g : app.got) codes.add(g.result.getActivity());
        assertFalse(codes.isEmpty());
        return codes;
    }

    @Test
    void eventValuesBeyondSixteenAreIgnoredAndMissingOnesAreZero() {
        float[] twenty = new float[20];
        twenty[0] = 0.3f;
        twenty[1] = 0.1f;
        twenty[2] = 9.7f;
        for (int i = 3; i < 20; ++i) twenty[i] = 1000.0f + i;
        assertEquals(codesFor(new float[] {0.3f, 0.1f, 9.7f}), codesFor(twenty));
        assertEquals(codesFor(new float[] {0.3f, 0.1f, 0.0f}), codesFor(new float[] {0.3f, 0.1f}));
        assertEquals(codesFor(new float[3]), codesFor(null));
    }

    @Test
    void throwingCallbackIsClearedAndDeliveryGoesOn() {
        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, false);
        configure(app, config(DMRcgType.DMRcg_Precise), true, false);
        app.hook = r -> {
            throw new IllegalStateException("thrown by the app's callback");
        };
        still(app, 1_000_000_000L, 130, new float[] {0.0f, 0.0f, 9.81f});
        // Fast and then Precise learn that the phone lies still: two deliveries.
        assertEquals(2, app.got.size());
        assertEquals(DMRcgType.DMRcg_Precise, app.got.get(1).result.getType());
    }

    @Test
    void stopAndFinalizeInsideTheCallbackRefuse() {
        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, false);
        List<Integer> answers = new ArrayList<>();
        app.hook = r -> {
            answers.add(app.StopSensor());
            answers.add(app.Finalize());
        };
        still(app, 1_000_000_000L, 70, new float[] {0.0f, 0.0f, 9.81f});
        assertEquals(List.of(-1, -1), answers);
        DMVersion v = new DMVersion();
        assertEquals(0, app.GetVersion(v));  // still initialised
        assertEquals(1011623, v.getVersion());
    }

    @Test
    void nativeSensorsDeliverOnTheirOwnThread() throws Exception {
        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, true);
        List<Integer> inside = new CopyOnWriteArrayList<>();
        app.hook = r -> inside.add(app.StopSensor());
        assertEquals(0, app.StartSensor(1));
        // Listening: configuration is refused and reported as all off.
        ServiceParam p = configure(app, config(DMRcgType.DMRcg_Precise), true, true);
        for (DMAnalysisInfo i : p.info) {
            assertFalse(i.isEnable() || i.isAnalysis_Steps() || i.isAnalysis_Freq());
            assertFalse(i.isUsingAccel() || i.isUsingGyro() || i.isUsingAtmo());
            assertEquals(0.0f, i.getLatency());
        }
        assertEquals(-3 < 0 ? 0 : 0, app.PushSensor(new SensorEvent(5, ACC, new float[3])));
        for (int i = 0; i < 400 && app.got.isEmpty(); ++i) Thread.sleep(25);
        assertFalse(app.got.isEmpty());
        assertNotEquals(Thread.currentThread(), app.got.get(0).thread);
        assertEquals(0, app.StopSensor());
        assertTrue(inside.stream().allMatch(r -> r == -1));
        assertEquals(-2, app.StartSensor(-1));
    }

    @Test
    void onLoadRefusesWithoutDMVersion(@TempDir Path dir) throws Exception {
        Path classes = Paths.get(LoadProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Path pkg = Paths.get("com", "kovamobile", "daymarl", "logger", "physical", "core");
        Files.createDirectories(dir.resolve(pkg));
        try (Stream<Path> s = Files.list(classes.resolve(pkg))) {
            for (Path f : (Iterable<Path>) s::iterator) {
                if (!f.getFileName().toString().equals("DMVersion.class")) {
                    Files.copy(f, dir.resolve(pkg).resolve(f.getFileName()));
                }
            }
        }
        assertEquals("refused", probe(dir));
        // A DMVersion without a no-argument constructor is refused as well.
        Path src = dir.resolve("src");
        Files.createDirectories(src);
        Path source = src.resolve("DMVersion.java");
        Files.writeString(source, "package com.kovamobile.daymarl.logger.physical.core;\n"
                + "public class DMVersion {\n  public DMVersion(int v) {}\n  public void setVersion(int v) {}\n}\n");
        javax.tools.JavaCompiler javac = javax.tools.ToolProvider.getSystemJavaCompiler();
        assertNotNull(javac);
        assertEquals(0, javac.run(null, null, null, "-d", dir.toString(), source.toString()));
        assertEquals("refused", probe(dir));
        Files.copy(classes.resolve(pkg).resolve("DMVersion.class"), dir.resolve(pkg).resolve("DMVersion.class"),
                java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        assertEquals("loaded", probe(dir));
    }

    static String probe(Path classpath) throws IOException, InterruptedException {
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        Process p = new ProcessBuilder(java, "-Xcheck:jni", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", classpath.toString(), LoadProbe.class.getName())
                .redirectErrorStream(true).start();
        String out;
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            out = r.lines().reduce("", (a, b) -> a + b + "\n");
        }
        assertEquals(0, p.waitFor());
        String[] lines = out.trim().split("\n");
        return lines[lines.length - 1].trim();
    }

    /** One episode of the ground truth. */
    static final class Episode {
        final String name;
        final double start, end;
        final int steps;

        Episode(String name, double start, double end, int steps) {
            this.name = name;
            this.start = start;
            this.end = end;
            this.steps = steps;
        }
    }

    @Test
    void aGeneratedDayReadsRight(@TempDir Path dir) throws Exception {
        String gen = System.getenv("STRIDELORE_TRACE_GEN");
        assertNotNull(gen, "STRIDELORE_TRACE_GEN names the trace generator");
        Path prefix = dir.resolve("day");
        Process p = new ProcessBuilder(gen, "service_day", prefix.toString(), "38", "100", "pocket").inheritIO().start();
        assertEquals(0, p.waitFor());
        List<double[]> rows = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(prefix + ".csv"))) {
            if (line.startsWith("t")) continue;
            String[] f = line.split(",");
            double[] r = new double[f.length];
            for (int i = 0; i < f.length; ++i) r[i] = Double.parseDouble(f[i]);
            rows.add(r);
        }
        List<Episode> truth = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(prefix + ".truth"))) {
            String[] f = line.split(" ");
            if (f[0].equals("episode")) {
                truth.add(new Episode(f[1], Double.parseDouble(f[2]), Double.parseDouble(f[3]), Integer.parseInt(f[4])));
            }
        }

        assertEquals(0, app.Initialize());
        configure(app, config(DMRcgType.DMRcg_Fast), true, false);
        configure(app, config(DMRcgType.DMRcg_Precise), true, false);
        final double t0 = rows.get(0)[0];
        final double base = System.currentTimeMillis() / 1000.0;
        double nextPressure = t0;
        for (double[] r : rows) {
            long ns = Math.round(r[0] * 1e9);
            while (nextPressure <= r[0]) {
                app.PushSensor(new SensorEvent(Math.round(nextPressure * 1e9), PRESSURE, new float[] {(float) r[7]}));
                nextPressure += 0.1;
            }
            app.PushSensor(new SensorEvent(ns, ACC, new float[] {(float) r[1], (float) r[2], (float) r[3]}));
            app.PushSensor(new SensorEvent(ns, GYRO, new float[] {(float) r[4], (float) r[5], (float) r[6]}));
        }
        // Result times on the trace's own clock (the time base is the wall clock at the
        // first event, so `base` is right to within the time of one push).
        List<Got> fast = new ArrayList<>(), precise = new ArrayList<>();
        for (Got g : app.got) {
            DMResult r = g.result;
            (r.getType() == DMRcgType.DMRcg_Fast ? fast : precise).add(g);
            System.out.printf("%s %.2f %08x steps %d%n", r.getType(), r.getTimestamp() - base + t0, r.getActivity(),
                    r.getSteps());
        }
        assertEquals(5, truth.size());
        Episode table = truth.get(0), walk1 = truth.get(1), walk2 = truth.get(3), tableAgain = truth.get(4);
        for (List<Got> type : List.of(fast, precise)) {
            // On the table: not carried once the 40 s window is full (after 5 s skipped
            // and the 16 Hz output starting 3 s in), stamped with the type's delay.
            DMResult first = type.get(0).result;
            assertEquals(0x20800F3F, first.getActivity());
            double at = first.getTimestamp() - base + t0 - table.start;
            assertTrue(at > 48 && at < 56, "not carried at " + at);
            // Walking in a pocket: carried and walking within seconds of the first step
            // (one delivery, or two when the carrying decision lands a sample earlier).
            DMResult carried = null, walking = null;
            for (Got g : type) {
                if (carried == null && state(g.result.getActivity()) == 1) carried = g.result;
                if (walking == null && number(g.result.getActivity()) == 2) walking = g.result;
            }
            assertNotNull(carried);
            assertNotNull(walking);
            assertEquals(1, state(walking.getActivity()));
            // The carrying state is looked up by whole seconds of the wall clock, so its
            // change may be stamped up to a second before the first step.
            at = carried.getTimestamp() - base + t0 - walk1.start;
            assertTrue(at > -1 && at < 5, "carried at " + at);
            at = walking.getTimestamp() - base + t0 - walk1.start;
            assertTrue(at >= 0 && at < 5, "walking at " + at);
            // Steps follow the ground truth once the result delay has passed: the first
            // result after each walk carries its steps.
            long stepsAfterWalk1 = -1, stepsAfterWalk2 = -1;
            for (Got g : type) {
                double t = g.result.getTimestamp() - base + t0;
                if (stepsAfterWalk1 < 0 && t >= walk1.end - 1) stepsAfterWalk1 = g.result.getSteps();
                if (stepsAfterWalk2 < 0 && t >= walk2.end - 1) stepsAfterWalk2 = g.result.getSteps();
            }
            assertEquals(walk1.steps, stepsAfterWalk1, walk1.steps * 0.05);
            assertEquals(walk1.steps + walk2.steps, stepsAfterWalk2, (walk1.steps + walk2.steps) * 0.05);
            // Only walking results (activities 2, 3, 9 and 10) carry a frequency.
            for (Got g : type) {
                int n = number(g.result.getActivity());
                if (n != 2 && n != 3 && n != 9 && n != 10) assertEquals(0.0f, g.result.getFreq());
            }
        }
        // Back on the table: Fast reports not carried once a still window has passed
        // (the state is looked up by whole seconds of the wall clock, so up to a second
        // earlier than the window alone gives).
        DMResult last = fast.get(fast.size() - 1).result;
        assertEquals(0x20800F3F, last.getActivity());
        double at = last.getTimestamp() - base + t0 - tableAgain.start;
        assertTrue(at > 37 && at < 44, "not carried again at " + at);
    }
}
