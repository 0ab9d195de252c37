package com.kovamobile.daymarl.logger.physical.core;

/**
 * The activity service's natives. Each instance method acts on one process-wide
 * service; the object that first calls {@link #Initialize} receives every result
 * through {@link #onDMChanged} until {@link #Finalize}.
 */
public class DMActivityAnalysisNativeLibrary {
    static {
        System.loadLibrary("stridelore");
    }

    /** Creates the service once; 0, or -1 when it cannot be created. */
    public native int Initialize();

    /**
     * Configures one recognition type from {@code config} (getType, isAnalysis_Steps,
     * isAnalysis_Freq, isUseAccel, isUseGyro, isUseAtmo) and reports both types to
     * {@code parameter.setInfo(DMAnalysisInfo[])}.
     */
    public native int SetConfig(Object config, boolean enable, Object parameter, boolean useNativeSensors);

    /** Hands one event (getTimestamp in ns, getType, getValue) to the service. */
    public native int PushSensor(Object event);

    /** Starts the native sensor threads (delay code 0 to 3, or microseconds). */
    public native int StartSensor(int delayCode);

    public native int StopSensor();

    public native int GetVersion(DMVersion version);

    public native int Finalize();

    /** Called with every changed result, on the thread that delivered the event. */
    public void onDMChanged(int token, DMResult result) {}
}
