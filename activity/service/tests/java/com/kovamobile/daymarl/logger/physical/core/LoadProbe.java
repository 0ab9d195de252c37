package com.kovamobile.daymarl.logger.physical.core;

/** Loads the library in a child JVM and prints what happened. */
public class LoadProbe {
    public static void main(String[] args) {
        try {
            new DMActivityAnalysisNativeLibrary();
            System.out.println("loaded");
        } catch (UnsatisfiedLinkError e) {
            System.out.println("refused");
        }
    }
}
