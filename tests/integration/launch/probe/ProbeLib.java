// Lives in a jar beside the probe's class folder, so the probe starts only
// when both class path entries reach Java as two entries.
public final class ProbeLib {
  public static String greeting() {
    return "from-jar";
  }
}
