// PDFBox as a second reader and writer of documents encrypted to certificates, for the
// round-trip tests. Run with the JDK's single-file launcher and Debian's jars:
//
//   java -cp /usr/share/java/pdfbox2.jar:/usr/share/java/fontbox2.jar:
//            /usr/share/java/commons-logging.jar:/usr/share/java/bcprov.jar:
//            /usr/share/java/bcpkix.jar:/usr/share/java/bcutil.jar
//        tests/support/PdfBoxCrypt.java COMMAND ...
//
// (tests/support/test_pdfbox.h finds the jars and runs it.)
//
//   encrypt IN OUT --cipher aes128|aes256|rc4-128|rc4-40 --cert C1.pem [--cert C2.pem ...]
//       encrypts IN to every certificate given (RSA keys), all with full permissions. PDFBox
//       2.0 writes /Filter /Adobe.PubSec and: aes128 V4 adbe.pkcs7.s5 /CFM /AESV2 /Length
//       128; aes256 V5 s5 /AESV3 256; rc4-128 V2 adbe.pkcs7.s4 128; rc4-40 V1 s4 40 (no
//       crypt filters under s4); one envelope per recipient, its content in RC2-CBC.
//   dump IN [KEY]    opens IN (with the recipient's key when encrypted) and prints one line
//       per stream:  "S N G <sha-256 of the decoded data> <sha-256 of the data as stored,
//                    decrypted>" (the first is "-" when PDFBox cannot decode the filters),
//       and per string of each object's direct contents:
//                    "T N G PATH <HEX>", the decrypted bytes in hex, PATH as "/Key/0/Key";
//       the encryption dictionary and cross-reference streams are left out
//   check IN [KEY]   opens IN, reads every object and decodes every stream; exit 0 or 1
//   sigs IN [KEY]    opens IN and reads every object as check does (exit 1 when one does
//       not read, after the output); prints the encryption dictionary as info does (the
//       line "Not encrypted" for a plain file), then one line per signature dictionary
//       PDFBox finds through the form's fields: "Signature SUBFILTER A B C D <HEX>", its
//       /ByteRange and its /Contents as PDFBox reads them (never decrypted, as signature
//       values are not). One run for what a signed copy's checks need.
//   read IN KEY      opens IN with the recipient's key and prints "Permissions" and the
//       names of the permissions it grants (print print-high modify extract annotations
//       forms accessibility assemble, in that order), then "Text" and the text of every page
//   batch FILE       runs the commands of FILE, one per line with tab-separated arguments,
//       in this one JVM; after each command's output a line "@@@ N STATUS" (N from 0)
//   info IN KEY      prints the encryption dictionary: "Filter",
//       "SubFilter", "V", "Length", "CFM" (of the default crypt filter), "Recipients"
//       (strings), then per string "Envelope I <content cipher OID> <recipient count>"
//
// KEY: --key KEY.pem --cert CERT.pem (an unencrypted PKCS#8 key), or --p12 FILE --password P.
// Exit status: 0 done, 1 the document could not be read or written (why on stderr), 2 usage.

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import org.apache.pdfbox.cos.COSArray;
import org.apache.pdfbox.cos.COSBase;
import org.apache.pdfbox.cos.COSDictionary;
import org.apache.pdfbox.cos.COSDocument;
import org.apache.pdfbox.cos.COSName;
import org.apache.pdfbox.cos.COSObject;
import org.apache.pdfbox.cos.COSObjectKey;
import org.apache.pdfbox.cos.COSStream;
import org.apache.pdfbox.cos.COSString;
import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.encryption.AccessPermission;
import org.apache.pdfbox.pdmodel.encryption.PDCryptFilterDictionary;
import org.apache.pdfbox.pdmodel.encryption.PDEncryption;
import org.apache.pdfbox.pdmodel.encryption.PublicKeyProtectionPolicy;
import org.apache.pdfbox.pdmodel.encryption.PublicKeyRecipient;
import org.apache.pdfbox.pdmodel.interactive.digitalsignature.PDSignature;
import org.apache.pdfbox.text.PDFTextStripper;
import org.bouncycastle.cms.CMSEnvelopedData;

public class PdfBoxCrypt {
  static final class UsageError extends Exception {}

  // The options after the command; what is not an option is positional.
  static final class Args {
    final List<String> positional = new ArrayList<>();
    final List<String> certs = new ArrayList<>();
    String cipher, key, p12, password = "";

    Args(String[] argv) throws UsageError {
      for (int i = 1; i < argv.length; ++i) {
        String a = argv[i];
        boolean hasValue = i + 1 < argv.length;
        if (a.equals("--cipher") && hasValue)
          cipher = argv[++i];
        else if (a.equals("--cert") && hasValue)
          certs.add(argv[++i]);
        else if (a.equals("--key") && hasValue)
          key = argv[++i];
        else if (a.equals("--p12") && hasValue)
          p12 = argv[++i];
        else if (a.equals("--password") && hasValue)
          password = argv[++i];
        else if (a.startsWith("--"))
          throw new UsageError();
        else
          positional.add(a);
      }
    }
  }

  public static void main(String[] argv) {
    System.exit(run(argv));
  }

  // One command; its exit status.
  static int run(String[] argv) {
    try {
      if (argv.length < 1)
        throw new UsageError();
      Args args = new Args(argv);
      switch (argv[0]) {
        case "encrypt":
          if (args.positional.size() != 2 || args.cipher == null || args.certs.isEmpty())
            throw new UsageError();
          encrypt(args.positional.get(0), args.positional.get(1), args.cipher, args.certs);
          break;
        case "dump":
        case "check":
          if (args.positional.size() != 1)
            throw new UsageError();
          try (PDDocument doc = open(args.positional.get(0), args)) {
            List<String> lines = new ArrayList<>();
            boolean whole = walk(doc, lines);
            if (argv[0].equals("dump")) {
              StringBuilder out = new StringBuilder();
              for (String line : lines) out.append(line).append('\n');
              System.out.print(out);
            } else if (!whole) {
              return 1;
            }
          }
          break;
        case "sigs":
          if (args.positional.size() != 1)
            throw new UsageError();
          try (PDDocument doc = open(args.positional.get(0), args)) {
            boolean whole = walk(doc, new ArrayList<>());
            if (doc.getEncryption() != null)
              info(doc);
            else
              System.out.println("Not encrypted");
            signatures(doc);
            if (!whole)
              return 1;
          }
          break;
        case "read":
          if (args.positional.size() != 1)
            throw new UsageError();
          try (PDDocument doc = open(args.positional.get(0), args)) {
            read(doc);
          }
          break;
        case "batch":
          if (args.positional.size() != 1)
            throw new UsageError();
          return batch(args.positional.get(0));
        case "info":
          if (args.positional.size() != 1)
            throw new UsageError();
          try (PDDocument doc = open(args.positional.get(0), args)) {
            info(doc);
          }
          break;
        default:
          throw new UsageError();
      }
    } catch (UsageError e) {
      System.err.println("usage: PdfBoxCrypt encrypt IN OUT --cipher aes128|aes256|rc4-128|rc4-40 --cert PEM...\n"
          + "       PdfBoxCrypt dump|check IN [--key KEY.pem --cert CERT.pem | --p12 FILE --password P]\n"
          + "       PdfBoxCrypt sigs IN [--key KEY.pem --cert CERT.pem | --p12 FILE --password P]\n"
          + "       PdfBoxCrypt read|info IN --key KEY.pem --cert CERT.pem | --p12 FILE --password P\n"
          + "       PdfBoxCrypt batch FILE");
      return 2;
    } catch (Exception e) {
      System.err.println("PdfBoxCrypt: " + e);
      return 1;
    }
    return 0;
  }

  // ---------------------------------------------------------------- batch and read

  static int batch(String path) throws IOException {
    List<String> lines = Files.readAllLines(Path.of(path), StandardCharsets.UTF_8);
    PrintStream stdout = System.out;
    int n = 0;
    for (String line : lines) {
      if (line.isEmpty())
        continue;
      ByteArrayOutputStream captured = new ByteArrayOutputStream();
      int status;
      try (PrintStream out = new PrintStream(captured, true, StandardCharsets.UTF_8)) {
        System.setOut(out);
        status = run(line.split("\t", -1));
      } finally {
        System.setOut(stdout);
      }
      stdout.print(captured.toString(StandardCharsets.UTF_8));
      stdout.println("@@@ " + n++ + " " + status);
    }
    stdout.flush();
    return 0;
  }

  static void read(PDDocument doc) throws IOException {
    AccessPermission p = doc.getCurrentAccessPermission();
    StringBuilder line = new StringBuilder("Permissions");
    if (p.canPrint())
      line.append(" print");
    if (p.canPrintFaithful())
      line.append(" print-high");
    if (p.canModify())
      line.append(" modify");
    if (p.canExtractContent())
      line.append(" extract");
    if (p.canModifyAnnotations())
      line.append(" annotations");
    if (p.canFillInForm())
      line.append(" forms");
    if (p.canExtractForAccessibility())
      line.append(" accessibility");
    if (p.canAssembleDocument())
      line.append(" assemble");
    System.out.println(line);
    System.out.println("Text");
    System.out.print(new PDFTextStripper().getText(doc));
  }

  // ---------------------------------------------------------------- encrypt

  static void encrypt(String in, String out, String cipher, List<String> certs) throws Exception {
    PublicKeyProtectionPolicy policy = new PublicKeyProtectionPolicy();
    switch (cipher) {
      case "aes128":
        policy.setEncryptionKeyLength(128);
        policy.setPreferAES(true);
        break;
      case "aes256":
        policy.setEncryptionKeyLength(256);
        break;
      case "rc4-128":
        policy.setEncryptionKeyLength(128);
        policy.setPreferAES(false);
        break;
      case "rc4-40":
        policy.setEncryptionKeyLength(40);
        break;
      default:
        throw new UsageError();
    }
    for (String pem : certs) {
      PublicKeyRecipient recipient = new PublicKeyRecipient();
      recipient.setX509(readCertificate(pem));
      recipient.setPermission(new AccessPermission());
      policy.addRecipient(recipient);
    }
    try (PDDocument doc = PDDocument.load(new File(in))) {
      doc.protect(policy);
      doc.save(out);
    }
  }

  // ---------------------------------------------------------------- open and walk

  static PDDocument open(String path, Args args) throws Exception {
    File file = new File(path);
    if (args.p12 != null) {
      try (InputStream keyStore = new FileInputStream(args.p12)) {
        return PDDocument.load(file, args.password, keyStore, null);
      }
    }
    if (args.key != null) {
      if (args.certs.size() != 1)
        throw new UsageError();
      // PDFBox takes the recipient's key as a PKCS#12 key store: one is made in memory.
      char[] secret = "pdfbox".toCharArray();
      KeyStore store = KeyStore.getInstance("PKCS12");
      store.load(null, null);
      store.setKeyEntry(
          "recipient", readPrivateKey(args.key), secret, new Certificate[] {readCertificate(args.certs.get(0))});
      ByteArrayOutputStream bytes = new ByteArrayOutputStream();
      store.store(bytes, secret);
      return PDDocument.load(file, new String(secret), new ByteArrayInputStream(bytes.toByteArray()), "recipient");
    }
    return PDDocument.load(file);
  }

  // Appends the lines of every object to lines; false when some object or stream could
  // not be read.
  static boolean walk(PDDocument doc, List<String> lines) throws IOException {
    COSDocument cos = doc.getDocument();
    COSBase encrypt = cos.getTrailer().getItem(COSName.ENCRYPT);
    List<COSObjectKey> keys = new ArrayList<>(cos.getXrefTable().keySet());
    keys.sort(Comparator.comparingLong(COSObjectKey::getNumber).thenComparingInt(COSObjectKey::getGeneration));
    boolean whole = true;
    for (COSObjectKey key : keys) {
      COSObject holder = cos.getObjectFromPool(key);
      COSBase value;
      try {
        value = holder.getObject();
      } catch (RuntimeException e) {
        System.err.println("PdfBoxCrypt: object " + key + ": " + e);
        whole = false;
        continue;
      }
      if (value == null || holder == encrypt || value == encrypt || isCrossReference(value))
        continue;
      String where = key.getNumber() + " " + key.getGeneration();
      if (value instanceof COSStream) {
        String[] digests = streamDigests((COSStream) value, where);
        whole &= !digests[0].equals("-");
        lines.add("S " + where + " " + digests[0] + " " + digests[1]);
      }
      strings(value, "", where, lines, 0);
    }
    return whole;
  }

  static boolean isCrossReference(COSBase value) {
    return value instanceof COSStream && COSName.XREF.equals(((COSStream) value).getCOSName(COSName.TYPE));
  }

  static String[] streamDigests(COSStream stream, String where) throws IOException {
    String raw;
    try (InputStream in = stream.createRawInputStream()) {
      raw = sha256(in.readAllBytes());
    }
    String decoded;
    try (InputStream in = stream.createInputStream()) {
      decoded = sha256(in.readAllBytes());
    } catch (IOException | RuntimeException e) {
      System.err.println("PdfBoxCrypt: stream " + where + " does not decode: " + e);
      decoded = "-";
    }
    return new String[] {decoded, raw};
  }

  // The strings of an object's direct contents, in key order; references are not followed.
  static void strings(COSBase value, String path, String where, List<String> lines, int depth) {
    if (depth > 100)
      return;
    if (value instanceof COSString) {
      lines.add("T " + where + " " + (path.isEmpty() ? "/" : path) + " <" + ((COSString) value).toHexString() + ">");
    } else if (value instanceof COSDictionary) {
      List<Map.Entry<COSName, COSBase>> entries = new ArrayList<>(((COSDictionary) value).entrySet());
      entries.sort(Comparator.comparing(e -> e.getKey().getName()));
      for (Map.Entry<COSName, COSBase> e : entries)
        strings(e.getValue(), path + "/" + e.getKey().getName(), where, lines, depth + 1);
    } else if (value instanceof COSArray) {
      COSArray array = (COSArray) value;
      for (int i = 0; i < array.size(); ++i) strings(array.get(i), path + "/" + i, where, lines, depth + 1);
    }
  }

  // ---------------------------------------------------------------- sigs

  static void signatures(PDDocument doc) throws IOException {
    for (PDSignature sig : doc.getSignatureDictionaries()) {
      StringBuilder line = new StringBuilder("Signature ").append(sig.getSubFilter());
      for (int n : sig.getByteRange()) line.append(' ').append(n);
      StringBuilder hex = new StringBuilder();
      byte[] contents = sig.getContents();
      if (contents != null)
        for (byte b : contents) hex.append(String.format("%02X", b & 0xff));
      System.out.println(line.append(" <").append(hex).append('>'));
    }
  }

  // ---------------------------------------------------------------- info

  static void info(PDDocument doc) throws Exception {
    PDEncryption enc = doc.getEncryption();
    if (enc == null)
      throw new IOException("the document is not encrypted");
    System.out.println("Filter " + enc.getFilter());
    System.out.println("SubFilter " + enc.getSubFilter());
    System.out.println("V " + enc.getVersion());
    System.out.println("Length " + enc.getLength());
    PDCryptFilterDictionary filter = enc.getDefaultCryptFilterDictionary();
    COSName method = filter != null ? filter.getCryptFilterMethod() : null;
    System.out.println("CFM " + (method != null ? method.getName() : "-"));
    // From V4 on the envelopes sit in the crypt filter, before in the dictionary itself.
    COSBase recipients = enc.getCOSObject().getDictionaryObject(COSName.RECIPIENTS);
    if (recipients == null && filter != null)
      recipients = filter.getCOSObject().getDictionaryObject(COSName.RECIPIENTS);
    COSArray envelopes = recipients instanceof COSArray ? (COSArray) recipients : new COSArray();
    System.out.println("Recipients " + envelopes.size());
    for (int i = 0; i < envelopes.size(); ++i) {
      COSBase item = envelopes.getObject(i);
      if (!(item instanceof COSString))
        throw new IOException("recipient " + i + " is not a string");
      CMSEnvelopedData envelope = new CMSEnvelopedData(((COSString) item).getBytes());
      System.out.println(
          "Envelope " + i + " " + envelope.getEncryptionAlgOID() + " " + envelope.getRecipientInfos().size());
    }
  }

  // ---------------------------------------------------------------- keys and helpers

  static X509Certificate readCertificate(String path) throws Exception {
    try (InputStream in = new FileInputStream(path)) {
      return (X509Certificate) CertificateFactory.getInstance("X.509").generateCertificate(in);
    }
  }

  static PrivateKey readPrivateKey(String path) throws Exception {
    String pem = Files.readString(Path.of(path), StandardCharsets.US_ASCII);
    int begin = pem.indexOf("-----BEGIN PRIVATE KEY-----");
    int end = pem.indexOf("-----END PRIVATE KEY-----");
    if (begin < 0 || end < begin)
      throw new IOException(path + ": no unencrypted PKCS#8 private key");
    String body = pem.substring(begin + "-----BEGIN PRIVATE KEY-----".length(), end).replaceAll("\\s", "");
    byte[] der = Base64.getDecoder().decode(body);
    // The key's algorithm (RSA or EC) comes from its PKCS#8 structure.
    return new org.bouncycastle.openssl.jcajce.JcaPEMKeyConverter().getPrivateKey(
        org.bouncycastle.asn1.pkcs.PrivateKeyInfo.getInstance(der));
  }

  static String sha256(byte[] data) throws IOException {
    try {
      StringBuilder hex = new StringBuilder();
      for (byte b : MessageDigest.getInstance("SHA-256").digest(data)) hex.append(String.format("%02x", b & 0xff));
      return hex.toString();
    } catch (java.security.NoSuchAlgorithmException e) {
      throw new IOException(e);
    }
  }
}
