package qor.audio.pulse.sampled.scenarios;

import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Mixer;

/** Asks AudioSystem for its mixers three times; prints how many are this provider's each time. */
public final class ListMixers {
    public static void main(String[] args) {
        for (int k = 0; k < 3; k++) {
            int n = 0;
            for (Mixer.Info i : AudioSystem.getMixerInfo()) if (i.getVendor().equals("qor-pulse")) n++;
            System.out.println("mixers " + n);
        }
        System.out.println("done");
    }
}
