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
import org.junit.jupiter.api.Test;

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
        clustering.exceptionLevel(1);
        assertEquals(1, clustering.exceptionLevel());
        Exception e = assertThrows(Exception.class,
                () -> clustering.parameter(new TimeParameter(0, 0, new ArrayList<>())));
        assertEquals("thrown from native code", e.getMessage());
        assertThrows(NullPointerException.class, () -> clustering.insert(null));
        assertThrows(IllegalArgumentException.class, () -> clustering.parameter(new TimeParameter(0, 0,
                Collections.singletonList(new LayerParameter(10, 5, 0.0f, 0)))));
        assertThrows(Exception.class, clustering::parameter);
        clustering.exceptionLevel(0);
        assertEquals(0, clustering.terminate());
        assertEquals(9, clustering.terminate());
        clustering.exceptionLevel(1);
        assertThrows(IllegalStateException.class, clustering::terminate);
        clustering.exceptionLevel(0);
        assertEquals(0, clustering.dispose());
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
        assertEquals(2, missing.initialize());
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
