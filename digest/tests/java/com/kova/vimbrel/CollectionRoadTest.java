package com.kova.vimbrel;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The photo road over the made picture collection, against the C API's answers. */
class CollectionRoadTest {
    @TempDir
    Path dir;

    @Test
    void madeCollectionEqualsTheCApiForSeveralCounts() throws Exception {
        PhotoFixture f = PhotoFixture.make(dir, "collection", "1,3,8,20,5000");
        assertTrue(f.photos.size() > 20);
        f.driveAndCompare(new TestLog());
    }
}
