package com.kovamobile.veilflow;

/** Run in a new process: opens a container and consumes one use of each action given. */
public final class RightsProbe {
    private RightsProbe() {}

    public static void main(String[] args) {
        Veilflow stream = new Veilflow();
        stream.nativeOpen(args[0]);
        StringBuilder statuses = new StringBuilder("statuses");
        for (int i = 1; i < args.length; ++i) {
            statuses.append(' ').append(stream.nativeConsume(stream.mNativeDrmClient, Integer.parseInt(args[i])));
        }
        System.out.println(statuses);
        stream.nativeClose(stream.mFd, stream.mNativeDrmClient);
    }
}
