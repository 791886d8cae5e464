var size = 45000;
var pattern = "%" + size + "f";
util.printf(pattern, 0);
