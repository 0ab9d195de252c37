import com.kovamobile.glimmet.lib.Glimmet;
import com.kovamobile.glimmet.lib.Image;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * nativeAnalyzePhoto on the 4000 x 3000 benchmark photo (the formula of scene.h),
 * with face detection; prints the best and median milliseconds of the runs.
 * Usage: java -Djava.library.path=LIB -cp CLASSES GlimmetBench [runs]
 */
public final class GlimmetBench {
    private GlimmetBench() {
    }

    public static void main(String[] args) throws Exception {
        int w = 4000;
        int h = 3000;
        int runs = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        int[] p = new int[w * h];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int t = (x * 7 + y * 13) % 23;
                int r = 40 + x * 160 / w + t;
                int g = 30 + y * 180 / h + t;
                int b = 210 - x * 90 / w - y * 60 / h + t;
                int dx = x - w / 3;
                int dy = y - h / 2;
                if (dx * dx + dy * dy < (h / 6) * (h / 6)) {
                    r = 30 + t;
                    g = r;
                    b = r;
                }
                p[y * w + x] = 0xFF000000 | (r << 16) | (g << 8) | b;
            }
        }
        Path conf = Files.createTempFile("glimmet_bench", ".conf");
        Files.writeString(conf, "{Glimmet}\n[Log]\nUsePrintf=\"false\"\n");
        Glimmet glimmet = new Glimmet();
        glimmet.nativeSetup();
        glimmet.nativeSetYbrConfigFile(conf.toString());
        Image image = new Image(p, w, h, w * 4, 7);
        double[] ms = new double[runs];
        int length = 0;
        for (int i = -3; i < runs; ++i) {
            long start = System.nanoTime();
            byte[] record = glimmet.nativeAnalyzePhoto(image, -1, null);
            long end = System.nanoTime();
            if (record == null) {
                throw new IllegalStateException("analysis failed");
            }
            length = record.length;
            if (i >= 0) {
                ms[i] = (end - start) / 1e6;
            }
        }
        glimmet.nativeRelease();
        Files.delete(conf);
        java.util.Arrays.sort(ms);
        System.out.printf("java nativeAnalyzePhoto 4000x3000: best %.1f ms, median %.1f ms (record %d bytes)%n",
                          ms[0], ms[runs / 2], length);
    }
}
