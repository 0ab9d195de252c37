package com.kova.corla.time;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kova.corla.Cluster;
import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.function.ToLongFunction;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class TimeClusteringTest {
    private static final String LIB_DIR = System.getProperty("java.library.path");
    private static final String LIBRARY = new File(LIB_DIR, "libcorla_tec.so").getPath();

    private static String testLibrary(String missing) {
        return new File(new File(LIB_DIR, "testing"), "libcorla_tec_without_" + missing + ".so").getPath();
    }

    private static TimeParameter twoLayers(int clusteringMode, int localdataMode) {
        return new TimeParameter(clusteringMode, localdataMode, Arrays.asList(
                new LayerParameter(0, 4 * 3600, 0.0f, 0),
                new LayerParameter(0, 1800, 0.0f, 0)));
    }

    /** Leaves below the node, in tree order. */
    private static void leaves(Cluster node, List<Cluster> out) {
        if (node.isLeaf()) {
            out.add(node);
            return;
        }
        for (Cluster c : node.getChildren()) {
            leaves(c, out);
        }
    }

    /** The call raises exactly `type` (not a subclass) with the binding's message. */
    private static void assertRaises(Class<? extends Throwable> type, Executable call, String what) {
        Throwable t = assertThrows(Throwable.class, call, what);
        assertEquals(type, t.getClass(), what);
        assertEquals("thrown from native code", t.getMessage(), what);
    }

    private static int depthOfLeaves(Cluster root) {
        int depth = 0;
        for (Cluster n = root; !n.isLeaf(); n = n.getChildren().get(0)) {
            depth++;
        }
        return depth;
    }

    @Test
    void galleryClustersPhotosIntoEventsBatchAndIncrementally() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        assertTrue(clustering.isValid());
        assertEquals(0, clustering.initialize());
        assertEquals(0, clustering.parameter(twoLayers(TimeParameter.CLUSTERING_BATCH, 0)));

        // three days of photos: bursts during the day, nights apart
        Random random = new Random(7);
        List<Long> times = new ArrayList<>();
        long start = 1_700_000_000L;
        for (int day = 0; day < 3; day++) {
            long t = start + day * 86_400L + 9 * 3600;
            for (int burst = 0; burst < 10; burst++) {
                t += 2400 + random.nextInt(3600);
                for (int shot = 0; shot < 10; shot++) {
                    t += random.nextInt(20);
                    times.add(t);
                }
            }
        }
        for (int i = 0; i < times.size(); i++) {
            assertEquals(0, clustering.insert(new TimeContent(i, times.get(i))));
        }
        assertEquals(0, clustering.cluster());
        Cluster root = clustering.result();
        assertNotNull(root);
        assertEquals(-1, root.getId());
        assertNull(root.getParent());
        assertEquals(3, depthOfLeaves(root)); // root, events, sub-events, leaves
        assertEquals(3, root.getChildren().size(), "one event per day");
        List<Cluster> all = new ArrayList<>();
        leaves(root, all);
        assertEquals(times.size(), all.size());
        long previous = -1;
        for (Cluster leaf : all) {
            TimeData data = (TimeData) leaf.getData();
            assertEquals((long) times.get(leaf.getId()), data.getTime());
            assertTrue(data.getTime() >= previous);
            previous = data.getTime();
            assertNotNull(leaf.getParent());
            assertTrue(leaf.getParent().getChildren().contains(leaf));
        }
        for (Cluster event : root.getChildren()) {
            assertTrue(event.getChildren().size() >= 2, "sub-events inside each day");
            assertNull(event.getData());
        }

        // a fourth day later on, clustered again
        long t = start + 5 * 86_400L;
        for (int i = 0; i < 50; i++) {
            t += 60;
            assertEquals(0, clustering.insert(new TimeContent(1000 + i, t)));
        }
        assertEquals(0, clustering.cluster());
        root = clustering.result();
        assertEquals(4, root.getChildren().size());
        assertEquals(0, clustering.terminate());
        assertEquals(0, clustering.dispose());
        assertFalse(clustering.isValid());
    }

    @Test
    void incrementalModeWithholdsTheOpenEvent() {
        TimeClustering clustering = new TimeClustering(null); // found beside the binding
        assertTrue(clustering.isValid());
        assertEquals(0, clustering.initialize());
        assertEquals(0, clustering.parameter(twoLayers(TimeParameter.CLUSTERING_INCREMENTAL,
                TimeParameter.LOCALDATA_KEEP_OPEN_EVENT)));
        long[] first = {1000, 1010, 1020, 90_000, 90_030};
        for (int i = 0; i < first.length; i++) {
            clustering.insert(new TimeContent(i, first[i]));
        }
        assertEquals(0, clustering.cluster());
        Cluster root = clustering.result();
        List<Cluster> reported = new ArrayList<>();
        leaves(root, reported);
        assertEquals(3, reported.size());
        clustering.insert(new TimeContent(5, 90_050));
        clustering.insert(new TimeContent(6, 300_000));
        assertEquals(0, clustering.cluster());
        reported.clear();
        leaves(clustering.result(), reported);
        assertEquals(3, reported.size());
        assertEquals(3, reported.get(0).getId());
        assertEquals(5, reported.get(2).getId());
        clustering.terminate();
        clustering.dispose();
    }

    @Test
    void valuesAreNarrowedToThirtyTwoBits() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        clustering.initialize();
        clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(0, (1L << 32) + 100, 0.0f, 0))));
        clustering.insert(new TimeContent((1L << 32) + 9, (1L << 32) + 5));
        clustering.insert(new TimeContent(0xFFFFFFFFL, 0xFFFFFFF0L));
        assertEquals(0, clustering.cluster());
        Cluster root = clustering.result();
        List<Cluster> all = new ArrayList<>();
        leaves(root, all);
        assertEquals(2, root.getChildren().size(), "split above 100 s");
        assertEquals(9, all.get(0).getId());
        assertEquals(5, ((TimeData) all.get(0).getData()).getTime());
        assertEquals(-1, all.get(1).getId());
        assertEquals(0xFFFFFFF0L, ((TimeData) all.get(1).getData()).getTime());
        clustering.terminate();
        clustering.dispose();
    }

    @Test
    void failuresAreCodesOrExceptions() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        assertNull(clustering.result(), "nothing before initialising");
        clustering.initialize();
        assertNull(clustering.result(), "nothing before clustering");
        assertNull(clustering.parameter());
        assertEquals(16, clustering.parameter(new TimeParameter(0, 0, new ArrayList<>())));
        assertEquals(16, clustering.parameter(new TimeParameter(0, 0, null)));
        assertEquals(1, clustering.parameter(new TimeParameter(0, 0, Arrays.asList((LayerParameter) null))));
        assertEquals(2, clustering.parameter(null));
        assertEquals(2, clustering.insert(null));
        assertEquals(3, clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(10, 5, 0.0f, 0)))));
        assertEquals(3, clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(0, 5, 0.0f, 1)))));
        assertEquals(16, clustering.cluster());

        assertEquals(0, clustering.exceptionLevel());
        // Levels 0 and below raise nothing; above 0 every failure raises.
        clustering.exceptionLevel(-1);
        assertEquals(-1, clustering.exceptionLevel());
        assertEquals(16, clustering.parameter(new TimeParameter(0, 0, new ArrayList<>())));
        assertEquals(2, clustering.insert(null));
        assertNull(clustering.parameter());
        clustering.exceptionLevel(1);
        assertEquals(1, clustering.exceptionLevel());
        assertRaises(Exception.class, () -> clustering.parameter(new TimeParameter(0, 0, new ArrayList<>())),
                "empty layer list (16)");
        assertRaises(Exception.class, () -> clustering.parameter(new TimeParameter(0, 0,
                Arrays.asList(new LayerParameter(0, 100, 0.0f, 0), null))), "null layer (1)");
        assertRaises(NullPointerException.class, () -> clustering.insert(null), "null content (2)");
        assertRaises(NullPointerException.class, () -> clustering.parameter(null), "null parameter (2)");
        assertRaises(NullPointerException.class, clustering::result, "no cluster data (2)");
        assertRaises(IllegalArgumentException.class, () -> clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(10, 5, 0.0f, 0)))), "library's bad argument (3)");
        assertRaises(Exception.class, clustering::parameter, "no parameter object (13)");
        assertRaises(Exception.class, clustering::cluster, "nothing to cluster (16)");
        clustering.exceptionLevel(2);
        assertRaises(NullPointerException.class, () -> clustering.insert(null), "level 2");
        // A success raises nothing at any level.
        assertEquals(0, clustering.parameter(twoLayers(0, 0)));
        clustering.exceptionLevel(0);
        assertEquals(0, clustering.terminate());
        assertEquals(9, clustering.terminate());
        clustering.exceptionLevel(1);
        assertRaises(IllegalStateException.class, clustering::terminate, "not initialised (9)");
        assertRaises(IllegalStateException.class, () -> clustering.insert(new TimeContent(1, 2)),
                "insert before initialising (9)");
        clustering.exceptionLevel(0);
        assertEquals(0, clustering.dispose());
    }

    /** Every result code raises its exception class, or none; one failure, one exception. */
    @Test
    void everyResultCodeHasItsException() {
        assertEquals(0, ExceptionProbe.throwFor(0));
        assertEquals(0, ExceptionProbe.throwFor(11));
        Object[][] rows = {
            {1, Exception.class}, {2, NullPointerException.class}, {3, IllegalArgumentException.class},
            {4, OutOfMemoryError.class}, {5, IllegalStateException.class}, {6, IllegalStateException.class},
            {7, IllegalStateException.class}, {8, Exception.class}, {9, IllegalStateException.class},
            {10, Exception.class}, {12, IllegalArgumentException.class}, {13, Exception.class},
            {14, Exception.class}, {15, Exception.class}, {16, Exception.class}, {17, Exception.class},
            {-1, Exception.class}, {Integer.MAX_VALUE, Exception.class}, {Integer.MIN_VALUE, Exception.class},
        };
        for (Object[] row : rows) {
            int code = (Integer) row[0];
            @SuppressWarnings("unchecked")
            Class<? extends Throwable> type = (Class<? extends Throwable>) row[1];
            assertRaises(type, () -> ExceptionProbe.throwFor(code), "code " + code);
        }
    }

    /** Each layer field, in list order, and each mode reaches the library as its own value. */
    @Test
    void layerFieldsAndModesReachTheLibrary() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        clustering.initialize();
        LayerParameter good = new LayerParameter(0, 100, 0.0f, 0);
        Object[][] rows = {
            {Collections.singletonList(good), 0L},
            {Arrays.asList(good, good), 0L},
            {Arrays.asList(good, null), 1L},
            {Arrays.asList(null, good), 1L},
            // the library refuses a merge gap above the split gap, a negative deviation
            // and a cluster limit of 1; longs arrive as their low 32 bits
            {Collections.singletonList(new LayerParameter((1L << 32) + 101, 100, 0.0f, 0)), 3L},
            {Collections.singletonList(new LayerParameter((1L << 32) + 100, 100, 0.0f, 0)), 0L},
            {Collections.singletonList(new LayerParameter(0, 100, -1.0f, 0)), 3L},
            {Collections.singletonList(new LayerParameter(0, 100, 0.5f, (1L << 32) + 1)), 3L},
            {Collections.singletonList(new LayerParameter(0, 100, 0.5f, 2)), 0L},
            // a deeper layer may not cut more coarsely than the one above it
            {Arrays.asList(new LayerParameter(0, 100, 0.0f, 0), new LayerParameter(0, 101, 0.0f, 0)), 3L},
            {Arrays.asList(new LayerParameter(0, 101, 0.0f, 0), new LayerParameter(0, 100, 0.0f, 0)), 0L},
        };
        for (Object[] row : rows) {
            @SuppressWarnings("unchecked")
            List<LayerParameter> layers = (List<LayerParameter>) row[0];
            assertEquals((long) row[1], clustering.parameter(new TimeParameter(0, 0, layers)), layers.toString());
        }
        // At most two clusters under the root: three groups of contents become two.
        assertEquals(0, clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(0, 100, 0.0f, 2)))));
        long[] times = {1000, 1010, 5000, 5010, 9000, 9010};
        for (int i = 0; i < times.length; ++i) {
            clustering.insert(new TimeContent(i, times[i]));
        }
        assertEquals(0, clustering.cluster());
        assertEquals(2, clustering.result().getChildren().size());
        clustering.terminate();
        clustering.dispose();

        // The clustering mode alone decides whether the open event is withheld.
        int[][] modes = {{TimeParameter.CLUSTERING_INCREMENTAL, TimeParameter.LOCALDATA_KEEP_ALL, 3},
                         {TimeParameter.CLUSTERING_BATCH, TimeParameter.LOCALDATA_KEEP_OPEN_EVENT, 5}};
        for (int[] m : modes) {
            TimeClustering c = new TimeClustering(LIBRARY);
            c.initialize();
            assertEquals(0, c.parameter(twoLayers(m[0], m[1])));
            long[] first = {1000, 1010, 1020, 90_000, 90_030};
            for (int i = 0; i < first.length; i++) {
                c.insert(new TimeContent(i, first[i]));
            }
            assertEquals(0, c.cluster());
            List<Cluster> reported = new ArrayList<>();
            leaves(c.result(), reported);
            assertEquals(m[2], reported.size(), "modes " + m[0] + ", " + m[1]);
            c.terminate();
            c.dispose();
        }
    }

    /** The result as text: a leaf is its id, a cluster "(children)" separated by spaces. */
    private static String shape(Cluster node) {
        if (node.isLeaf()) {
            return Integer.toString(node.getId());
        }
        StringBuilder s = new StringBuilder("(");
        for (Cluster c : node.getChildren()) {
            if (s.length() > 1) {
                s.append(' ');
            }
            s.append(shape(c));
        }
        return s.append(')').toString();
    }

    /**
     * A cluster limit holds for every cluster of its layer's depth, the cousins of the
     * first parent's children too, and a later layer's limit still applies.
     */
    @Test
    void clusterLimitsHoldForEveryClusterOfTheirDepth() {
        // Two events of three sub-events (gaps 800 and 1800) of three contents (gaps 100).
        long[] twoEvents = {0, 100, 200, 1000, 1100, 1200, 3000, 3100, 3200,
                            20000, 20100, 20200, 21000, 21100, 21200, 23000, 23100, 23200};
        Object[][] rows = {
            {"a second layer limit holds in every event",
             Arrays.asList(new LayerParameter(0, 5000, 0.0f, 0), new LayerParameter(0, 500, 0.0f, 2),
                           new LayerParameter(0, 50, 0.0f, 0)),
             "((((0) (1) (2) (3) (4) (5)) ((6) (7) (8))) (((9) (10) (11) (12) (13) (14)) ((15) (16) (17))))"},
            {"a third layer limit holds in every sub-event of every event",
             Arrays.asList(new LayerParameter(0, 5000, 0.0f, 0), new LayerParameter(0, 500, 0.0f, 0),
                           new LayerParameter(0, 50, 0.0f, 2)),
             "((((0 1) (2)) ((3 4) (5)) ((6 7) (8))) (((9 10) (11)) ((12 13) (14)) ((15 16) (17))))"},
            {"second and third layer limits at once",
             Arrays.asList(new LayerParameter(0, 5000, 0.0f, 0), new LayerParameter(0, 500, 0.0f, 2),
                           new LayerParameter(0, 50, 0.0f, 2)),
             "((((0 1 2) (3 4 5)) ((6 7) (8))) (((9 10 11) (12 13 14)) ((15 16) (17))))"},
        };
        for (Object[] row : rows) {
            @SuppressWarnings("unchecked")
            List<LayerParameter> layers = (List<LayerParameter>) row[1];
            TimeClustering clustering = new TimeClustering(LIBRARY);
            clustering.initialize();
            assertEquals(0, clustering.parameter(new TimeParameter(0, 0, layers)), (String) row[0]);
            for (int i = 0; i < twoEvents.length; ++i) {
                clustering.insert(new TimeContent(i, twoEvents[i]));
            }
            assertEquals(0, clustering.cluster(), (String) row[0]);
            assertEquals(row[2], shape(clustering.result()), (String) row[0]);
            clustering.terminate();
            clustering.dispose();
        }
    }

    @Test
    void exceptionsOfCalledJavaMethodsReachTheCaller() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        clustering.initialize();
        LayerParameter broken = new LayerParameter(0, 100, 0.0f, 0) {
            @Override
            public float getThreshold_sd() {
                throw new UnsupportedOperationException("no threshold");
            }
        };
        TimeContent noTime = new TimeContent(1, 2) {
            @Override
            public long getTime() {
                throw new ArithmeticException("no time");
            }
        };
        for (int level = 0; level <= 1; level++) {
            clustering.exceptionLevel(level);
            UnsupportedOperationException e = assertThrows(UnsupportedOperationException.class,
                    () -> clustering.parameter(new TimeParameter(0, 0, Collections.singletonList(broken))));
            assertEquals("no threshold", e.getMessage());
            assertThrows(ArithmeticException.class, () -> clustering.insert(noTime));
        }
        clustering.exceptionLevel(0);
        // a list holding something else than layer parameters
        @SuppressWarnings({"unchecked", "rawtypes"})
        List<LayerParameter> foreign = (List) Arrays.asList("not a layer");
        assertEquals(1, clustering.parameter(new TimeParameter(0, 0, foreign)));
        clustering.terminate();
        clustering.dispose();
    }

    @Test
    void deepTreesConvert() {
        TimeClustering clustering = new TimeClustering(LIBRARY);
        clustering.initialize();
        List<LayerParameter> layers = new ArrayList<>();
        for (int i = 0; i < 300; i++) {
            layers.add(new LayerParameter(0, 100, 0.0f, 0));
        }
        assertEquals(0, clustering.parameter(new TimeParameter(0, 0, layers)));
        for (int i = 0; i < 40; i++) {
            clustering.insert(new TimeContent(i, i * 1000L));
        }
        assertEquals(0, clustering.cluster());
        Cluster root = clustering.result();
        assertEquals(40, root.getChildren().size());
        assertEquals(301, depthOfLeaves(root));
        List<Cluster> all = new ArrayList<>();
        leaves(root, all);
        assertEquals(40, all.size());
        assertEquals(39_000L, ((TimeData) all.get(39).getData()).getTime());
        clustering.terminate();
        clustering.dispose();
    }

    @Test
    void deadOrMissingInstancesDoNothing() {
        TimeClustering missing = new TimeClustering("/nonexistent/libcorla_tec.so");
        assertFalse(missing.isValid());
        missing.exceptionLevel(1);
        assertEquals(2, missing.initialize());
        assertEquals(2, missing.terminate());
        assertEquals(2, missing.parameter(twoLayers(0, 0)));
        assertEquals(2, missing.cluster());
        assertEquals(2, missing.insert(new TimeContent(1, 2)));
        assertNull(missing.result());
        assertNull(missing.parameter());
        assertEquals(0, missing.exceptionLevel());
        assertEquals(2, missing.dispose());
    }

    /** Reaches the natives that this binding does not offer. */
    private static final class Probe extends TimeClustering {
        Probe() {
            super(LIBRARY);
        }

        void checkStubs() {
            assertEquals(0, getResult(handle));
            assertEquals(0, prepareInsert(3, handle));
            assertEquals(0, insertContentList(new ArrayList<>(), handle));
            assertEquals(0, insertCluster(new Cluster(), handle));
            assertEquals(0, insertClusterList(new ArrayList<>(), handle));
            assertEquals(0, removeContent(1, handle));
            assertEquals(0, removeAllContents(handle));
            assertEquals(0, getResult(0));
        }
    }

    @Test
    void operationsNotOfferedDoNothing() {
        Probe probe = new Probe();
        probe.initialize();
        probe.parameter(twoLayers(0, 0));
        probe.insert(new TimeContent(1, 100));
        probe.checkStubs();
        assertEquals(0, probe.cluster());
        List<Cluster> all = new ArrayList<>();
        leaves(probe.result(), all);
        assertEquals(1, all.size(), "the content is still there");
        probe.terminate();
        probe.dispose();
    }

    @Test
    void libraryWithoutANeededFunctionGivesSeven() {
        TimeClustering clustering = new TimeClustering(testLibrary("CorlaDoClustering"));
        assertTrue(clustering.isValid());
        assertTrue(mapped("libcorla_tec_without_CorlaDoClustering.so"));
        assertEquals(0, clustering.initialize());
        assertEquals(0, clustering.parameter(twoLayers(0, 0)));
        assertEquals(0, clustering.insert(new TimeContent(1, 100)));
        assertEquals(7, clustering.cluster());
        clustering.exceptionLevel(1);
        assertThrows(IllegalStateException.class, clustering::cluster);
        clustering.exceptionLevel(0);
        clustering.terminate();
        assertEquals(0, clustering.dispose());
        assertFalse(mapped("libcorla_tec_without_CorlaDoClustering.so"));

        // no engine at all: no instance, and the library is closed again
        assertFalse(new TimeClustering(testLibrary("CorlaTecCreate")).isValid());
        assertFalse(mapped("libcorla_tec_without_CorlaTecCreate.so"));
    }

    /**
     * A library that lacks one function: the operation that needs it gives 7 (no cluster
     * data, 2, when the tree cannot be fetched) and raises that code's exception.
     */
    @Test
    void eachMissingFunctionFailsTheOperationThatNeedsIt() {
        Object[][] rows = {
            {"CorlaInitialize", "initialize", 7L},
            {"CorlaTecParamSetClusteringMode", "parameter", 7L},
            {"CorlaTecParamSetLocalDataMode", "parameter", 7L},
            {"CorlaTecParamSetLayerParams", "parameter", 7L},
            {"CorlaSetParam", "parameter", 7L},
            {"CorlaInsertContent", "insert", 7L},
            {"CorlaDoClustering", "cluster", 7L},
            {"CorlaGetClusterData", "result", 2L},
            {"CorlaFinalize", "terminate", 7L},
        };
        String[] steps = {"initialize", "parameter", "insert", "cluster", "result", "terminate"};
        for (Object[] row : rows) {
            String missing = (String) row[0];
            TimeClustering c = new TimeClustering(testLibrary(missing));
            assertTrue(c.isValid(), missing);
            ToLongFunction<TimeClustering> call = null;
            for (String step : steps) {
                ToLongFunction<TimeClustering> s;
                switch (step) {
                    case "initialize": s = TimeClustering::initialize; break;
                    case "parameter": s = x -> x.parameter(twoLayers(0, 0)); break;
                    case "insert": s = x -> x.insert(new TimeContent(1, 100)); break;
                    case "cluster": s = TimeClustering::cluster; break;
                    case "result": s = x -> x.result() == null ? 2 : 0; break;
                    default: s = TimeClustering::terminate; break;
                }
                if (step.equals(row[1])) {
                    call = s;
                    break;
                }
                assertEquals(0, s.applyAsLong(c), missing + ": " + step);
            }
            final ToLongFunction<TimeClustering> needed = call;
            assertEquals((long) row[2], needed.applyAsLong(c), missing);
            c.exceptionLevel(1);
            assertRaises((long) row[2] == 7 ? IllegalStateException.class : NullPointerException.class,
                    () -> needed.applyAsLong(c), missing);
            c.exceptionLevel(0);
            assertEquals(0, c.dispose(), missing);
        }
    }

    private static boolean mapped(String library) {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
                if (line.endsWith("/" + library)) {
                    return true;
                }
            }
            return false;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    @Test
    void manyInstancesComeAndGo() {
        for (int i = 0; i < 50; i++) {
            TimeClustering clustering = new TimeClustering(LIBRARY);
            assertTrue(clustering.isValid());
            clustering.initialize();
            clustering.parameter(twoLayers(0, 0));
            clustering.insert(new TimeContent(i, 1000 + i));
            assertEquals(0, clustering.cluster());
            assertNotNull(clustering.result());
            // disposed without finalising: the library finalises itself
            assertEquals(0, clustering.dispose());
        }
    }
}
