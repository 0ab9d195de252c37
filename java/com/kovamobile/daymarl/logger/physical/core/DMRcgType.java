package com.kovamobile.daymarl.logger.physical.core;

/** Recognition types: fast (8 s latency) and precise (60 s). */
public enum DMRcgType {
    DMRcg_Fast,
    DMRcg_Precise
}
