package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.Set;
import javax.xml.parsers.DocumentBuilderFactory;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The video road driven as the digest app drives it, by path and from byte arrays. */
class VideoRoadTest {
    @TempDir
    Path dir;

    private final List<String[]> videos = new ArrayList<>();
    private byte[] storyboard;
    private byte[] digestScore;

    @BeforeEach
    void makeVideos() throws Exception {
        String tool = System.getenv("DIGEST_JAVA_VIDEO_FIXTURE");
        assertNotNull(tool, "DIGEST_JAVA_VIDEO_FIXTURE names the fixture tool");
        Process p = new ProcessBuilder(tool, dir.toString()).inheritIO().start();
        assertEquals(0, p.waitFor(), "fixture tool");
        for (String line : Files.readAllLines(dir.resolve("videos.tsv"), StandardCharsets.UTF_8)) {
            videos.add(line.split("\t"));
        }
        storyboard = Files.readAllBytes(dir.resolve("storyboard.xml"));
        digestScore = Files.readAllBytes(dir.resolve("digestscore.xml"));
    }

    private static void assertTexts(byte[] storyboard, byte[] digestScore, kdcOutputXML out) throws Exception {
        assertNotNull(out.pStoryboardXML);
        assertArrayEquals(storyboard, out.pStoryboardXML.getBytes(StandardCharsets.UTF_8));
        assertEquals(storyboard.length + 1, out.storyboardBytes);
        assertArrayEquals(digestScore, out.pDigestScoreXML.getBytes(StandardCharsets.UTF_8));
        assertEquals(digestScore.length + 1, out.digestScoreBytes);
        // Both are well-formed XML, and the clip named outside the BMP is there whole.
        for (byte[] text : new byte[][] {storyboard, digestScore}) {
            DocumentBuilderFactory.newInstance().newDocumentBuilder().parse(new ByteArrayInputStream(text));
        }
        assertTrue(out.pStoryboardXML.contains("src = \"\uD83C\uDFAC2.mp4\""), out.pStoryboardXML);
    }

    private static long start(DigestCreator c, TestLog log) {
        long h = c.createHandleKdc();
        assertEquals(0, c.setLogInfoKdc(h, log));
        assertEquals(0, c.initializeKdc(h));
        assertEquals(0, c.setConfigKdc(h, 0, 20000));
        assertEquals(20000, c.getConfigKdc(h, 0));
        return h;
    }

    @Test
    void byPathTheTextsEqualTheCApi() throws Exception {
        DigestCreator c = new DigestCreator();
        TestLog log = new TestLog();
        long h = start(c, log);
        for (String[] v : videos) {
            // The file name of the last video has a character outside the BMP.
            assertEquals(0, c.addVideoMeta(h, dir.resolve(v[0]).toString(), v[1], Long.parseLong(v[2])), v[0]);
        }
        kdcOutputXML out = new kdcOutputXML();
        assertEquals(0, c.createDigest(h, out));
        assertTexts(storyboard, digestScore, out);
        assertTrue(log.messages().contains("Java_com_kova_vimbrel_DigestCreator_createDigest() ends."));
        assertTrue(log.messages().contains("Java_com_kova_vimbrel_DigestCreator_addVideoMeta() end."));
        // The texts are logged too, cut to the bridge's 1024-byte buffers.
        boolean logged = false;
        for (TestLog.Line l : log.lines()) {
            assertTrue(l.text.getBytes(StandardCharsets.UTF_8).length < 1024, l.text);
            logged |= l.text.contains("pOutputXML->pStoryboardXML = <");
        }
        assertTrue(logged);
        assertEquals(0, c.uninitializeKdc(h));
        c.disposeHandleKdc(h);
    }

    @Test
    void fromOneReusedArrayTheTextsEqualTheCApi() throws Exception {
        DigestCreator c = new DigestCreator();
        long h = start(c, new TestLog());
        // The app reads each file into the same array and overwrites it at once.
        byte[] buffer = new byte[1 << 20];
        for (String[] v : videos) {
            byte[] file = Files.readAllBytes(dir.resolve(v[0]));
            System.arraycopy(file, 0, buffer, 0, file.length);
            assertEquals(0, c.addVideoMetaFromMemory(h, buffer, file.length, v[1], Long.parseLong(v[2])), v[0]);
            Arrays.fill(buffer, (byte) 0x5A);
        }
        kdcOutputXML out = new kdcOutputXML();
        assertEquals(0, c.createDigest(h, out));
        assertTexts(storyboard, digestScore, out);
        // Initialising again drops the videos: a digest of nothing fails and says so.
        assertEquals(0, c.initializeKdc(h));
        kdcOutputXML empty = new kdcOutputXML();
        assertTrue(c.createDigest(h, empty) != 0);
        assertEquals(null, empty.pStoryboardXML);
        c.disposeHandleKdc(h); // still initialised: dispose finalises it
    }

    @Test
    void mutatedKvmfBuffersGiveDocumentedCodes() throws Exception {
        // The result codes of the digest and metadata APIs (1: a broken file).
        Set<Integer> documented = Set.of(0, 1, 2, 3, 4, 9, 11, 12, 13, 16);
        Random rnd = new Random(30L);
        List<byte[]> files = new ArrayList<>();
        for (String[] v : videos) {
            files.add(Files.readAllBytes(dir.resolve(v[0])));
        }
        DigestCreator c = new DigestCreator();
        for (int round = 0; round < 80; round++) {
            long h = start(c, new TestLog());
            int accepted = 0;
            for (int i = 0; i < 25; i++) {
                byte[] m = StressTest.mutate(files.get(rnd.nextInt(files.size())), rnd);
                int r = c.addVideoMetaFromMemory(h, m, m.length, "v" + i + ".mp4", 1700000000000L + i * 60000L);
                assertTrue(documented.contains(r), "intake code " + r);
                accepted += r == 0 ? 1 : 0;
            }
            kdcOutputXML out = new kdcOutputXML();
            int r = c.createDigest(h, out);
            assertTrue(documented.contains(r), "digest code " + r + " after " + accepted + " videos");
            c.disposeHandleKdc(h);
        }
    }
}
