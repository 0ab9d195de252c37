import com.kova.vimbrel.DigestPhotoPicker;
import com.kova.vimbrel.KdpPickupInfo;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The digest app's photo road through the Java natives, on a java_photo_fixture
 * directory: create, initialise, seed, add every photo, pick up n / 10, uninitialise,
 * dispose, as photo_road_c.cc does through the C API. Prints the medians of the runs
 * in milliseconds, wall-clock and the calling thread's CPU time (the figure to set
 * beside the C benchmark's CPU time on a shared machine). Usage: PhotoRoadBench DIR [RUNS]
 */
public final class PhotoRoadBench {
    private PhotoRoadBench() {
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]);
        int runs = args.length > 1 ? Integer.parseInt(args[1]) : 15;
        List<String[]> rows = new ArrayList<>();
        List<byte[]> records = new ArrayList<>();
        for (String line : Files.readAllLines(dir.resolve("photos.tsv"), StandardCharsets.UTF_8)) {
            String[] c = line.split("\t");
            rows.add(c);
            records.add(Files.readAllBytes(dir.resolve(c[5])));
        }
        int n = rows.size();
        long[] dates = new long[n];
        int[] widths = new int[n];
        int[] heights = new int[n];
        short[] ratings = new short[n];
        for (int i = 0; i < n; i++) {
            dates[i] = Long.parseLong(rows.get(i)[1]);
            widths[i] = Integer.parseInt(rows.get(i)[2]);
            heights[i] = Integer.parseInt(rows.get(i)[3]);
            ratings[i] = (short) Integer.parseInt(rows.get(i)[4]);
        }
        DigestPhotoPicker picker = new DigestPhotoPicker();
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        double[] ms = new double[runs + 3];
        double[] cpu = new double[runs + 3];
        for (int run = 0; run < ms.length; run++) {
            long c0 = threads.getCurrentThreadCpuTime();
            long t0 = System.nanoTime();
            long h = picker.createHandleKdp();
            picker.initializeKdp(h);
            picker.setConfigKdp(h, 0x10000600, 7);
            for (int i = 0; i < n; i++) {
                byte[] r = records.get(i);
                picker.addPhotoMeta(h, r, r.length, rows.get(i)[0], dates[i], widths[i], heights[i], ratings[i]);
            }
            KdpPickupInfo info = new KdpPickupInfo();
            picker.pickupPhoto(h, n / 10, info);
            picker.uninitializeKdp(h);
            picker.disposeHandleKdp(h);
            ms[run] = (System.nanoTime() - t0) / 1e6;
            cpu[run] = (threads.getCurrentThreadCpuTime() - c0) / 1e6;
        }
        System.out.printf("java photo road/%d: %.2f ms, cpu %.2f ms (medians of %d)%n", n, median(ms), median(cpu), runs);
    }

    private static double median(double[] values) {
        double[] timed = Arrays.copyOfRange(values, 3, values.length); // the first runs warm the VM up
        Arrays.sort(timed);
        return timed[timed.length / 2];
    }
}
